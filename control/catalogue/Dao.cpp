/*
 * Opens catalogue files read-only, tells SQLite from Jet by their first bytes, and hands all
 * reading to a storage backend, whose rows come back as recordsets. A process-wide registry keyed
 * by device and inode gives each file one descriptor with one flock on it, counted over the
 * databases that hold it. The lock is raised to exclusive when an exclusive open arrives, and
 * lowered to shared when the last exclusive holder leaves. Database::Impl owns the storage and the
 * hold, and keeps weak references to its recordsets' shared state so that Close can empty them.
 * OpenDatabase works in a fixed order: open and stat the file, read the header, take the hold,
 * then open the storage on the held descriptor.
 */
#include "Dao.h"

#include "SqlFrontEnd.h"
#include "Storage.h"
#include "common/Conversions.h"
#include "common/ErrorNumbers.h"
#include "common/PathResolver.h"
#include "common/Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace calmora::dao {
namespace {

// Wraps err::Raise; being [[noreturn]] lets callers raise in branches that must not fall through.
[[noreturn]] void Raise(int number, const std::string& message) { err::Raise(number, message); }

// Puts a name in single quotes for messages, e.g. a\b.mdb becomes 'a\b.mdb'.
std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// ---- Exclusive hold --------------------------------------------------------------------------------
// flock locks belong to an open file description: two descriptors of one process on the same file
// would shut each other out, and fcntl locks vanish at any close of the file. So each process keeps
// one descriptor per file (by device and inode) with one flock on it, counted over its open
// databases. Entries remember their process: a forked child does not own its parent's locks.

struct FileKey {
    dev_t dev;
    ino_t ino;
    // Orders by device, then by inode, so the map holds one entry per file whatever path reached
    // it.
    friend bool operator<(const FileKey& a, const FileKey& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; }
};

struct LockEntry {
    // The descriptor that carries the flock; set back to -1 when the last holder closes it.
    int fd = -1;
    // The process that made the entry; a holder whose getpid differs (a forked child) leaves the
    // entry untouched.
    pid_t pid = 0;
    // All live holds in this process on the file, exclusive or not.
    int holders = 0;
    // The holds opened exclusive; when it falls to zero while others remain, the lock is lowered
    // to shared.
    int exclusiveHolders = 0;
    // Whether the flock is currently LOCK_EX, which can stay true for a moment after
    // exclusiveHolders reaches zero.
    bool exclusiveMode = false;
};

struct LockRegistry {
    std::mutex mutex;
    std::map<FileKey, std::shared_ptr<LockEntry>> entries;
};

// The registry lives as long as the last hold on it, whatever the order of static destruction.
std::shared_ptr<LockRegistry> Registry() {
    // Each LockHold copies this pointer into registry_, so the registry outlives this static if a
    // hold is destroyed later at exit.
    static const std::shared_ptr<LockRegistry> registry = std::make_shared<LockRegistry>();
    return registry;
}

// Closes its descriptor on destruction unless release() gave it away, so a raise anywhere in
// OpenDatabase before the hold takes the descriptor leaks nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

class LockHold {
public:
    // Takes ownership of fd when it becomes the process's descriptor for the file.
    LockHold(UniqueFd& fd, const struct stat& st, bool exclusive, const std::string& path)
        : registry_(Registry()), key_{st.st_dev, st.st_ino}, exclusive_(exclusive) {
        std::lock_guard<std::mutex> guard(registry_->mutex);
        auto it = registry_->entries.find(key_);
        // Reuses an entry only when it belongs to this process and still has holders; a missing,
        // inherited or emptied entry is replaced by a new one.
        if (it != registry_->entries.end() && it->second->pid == ::getpid() && it->second->holders > 0) {
            auto& e = *it->second;
            // Only exclusive over shared needs work; a shared open over an exclusive entry already
            // has more than it asks for.
            if (exclusive && !e.exclusiveMode) {
                // LOCK_NB makes the upgrade fail at once when another process holds the file
                // shared, instead of waiting.
                if (::flock(e.fd, LOCK_EX | LOCK_NB) != 0) {
                    ::flock(e.fd, LOCK_SH | LOCK_NB);  // a conversion may drop the old lock first
                    // Busy raises, so the counts below are not touched and the open fails with
                    // FileAlreadyInUse.
                    Busy(path);
                }
                e.exclusiveMode = true;
            }
            // The caller's fd is not released on this path, so UniqueFd closes that second
            // descriptor when OpenDatabase returns; reads go through the entry's descriptor.
            entry_ = it->second;
        } else {
            // The lock is taken before ownership moves, so on failure the caller's UniqueFd still
            // closes the descriptor.
            if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) Busy(path);
            auto e = std::make_shared<LockEntry>();
            e->fd = fd.release();
            e->pid = ::getpid();
            e->exclusiveMode = exclusive;
            // Replaces any stale entry under the same key, such as one inherited through fork.
            registry_->entries[key_] = e;
            entry_ = std::move(e);
        }
        // Counted only after every possible raise, so a failed open leaves the counts as they
        // were; e.g. two exclusive opens and one shared give holders 3, exclusiveHolders 2.
        ++entry_->holders;
        if (exclusive) ++entry_->exclusiveHolders;
    }

    ~LockHold() {
        std::lock_guard<std::mutex> guard(registry_->mutex);
        if (entry_->pid != ::getpid()) return;  // inherited through fork: the parent's to release
        --entry_->holders;
        if (exclusive_) --entry_->exclusiveHolders;
        if (entry_->holders == 0) {
            ::close(entry_->fd);  // the only descriptor: the flock goes with it
            entry_->fd = -1;
            auto it = registry_->entries.find(key_);
            // Erases only when the map still points at this entry, so a newer entry made under the
            // same key keeps its place.
            if (it != registry_->entries.end() && it->second == entry_) registry_->entries.erase(it);
        } else if (entry_->exclusiveHolders == 0 && entry_->exclusiveMode) {
            ::flock(entry_->fd, LOCK_SH | LOCK_NB);
            // Others remain but none exclusive; e.g. an exclusive and a shared hold, the exclusive
            // one closes: holders 1, exclusiveHolders 0, lock back to shared so other processes
            // can open shared.
            entry_->exclusiveMode = false;
        }
    }

    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

    // Storage reads through this descriptor; it stays open while any holder of the file remains in
    // this process.
    int fd() const { return entry_->fd; }  // the process's one descriptor of the file

private:
    [[noreturn]] static void Busy(const std::string& path) {
        Raise(err::FileAlreadyInUse, "Could not use " + Quoted(path) + "; file already in use.");
    }

    std::shared_ptr<LockRegistry> registry_;
    FileKey key_;
    bool exclusive_;
    std::shared_ptr<LockEntry> entry_;
};

using detail::RowSet;

// Shared by the Recordset and the database's weak list; pos runs from 0 to rows.size(), the latter
// meaning EOF.
struct RecordsetState {
    RowSet data;
    std::size_t pos = 0;
    bool closed = false;
};

[[noreturn]] void RaiseClosed() { err::Raise(err::ObjectClosed); }

}  // namespace

// ---- Recordset ------------------------------------------------------------------------------------

struct Recordset::Impl {
    std::shared_ptr<RecordsetState> state;

    // Every recordset call passes through here, so any call after either kind of Close raises
    // ObjectClosed, a second Close included.
    RecordsetState& Open() const {
        if (state->closed) RaiseClosed();
        return *state;
    }
};

Recordset::Recordset(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recordset::~Recordset() = default;

void Recordset::MoveFirst() {
    auto& s = impl_->Open();
    if (s.data.rows.empty()) err::Raise(err::NoCurrentRecord);
    s.pos = 0;
}

void Recordset::MoveNext() {
    auto& s = impl_->Open();
    // Stepping from the last row is allowed; e.g. with 3 rows pos goes 2 to 3 and Eof turns true,
    // and only one more MoveNext raises.
    if (s.pos >= s.data.rows.size()) err::Raise(err::NoCurrentRecord);
    ++s.pos;
}

bool Recordset::Eof() const {
    const auto& s = impl_->Open();
    return s.pos >= s.data.rows.size();
}

int Recordset::RecordCount() const { return static_cast<int>(impl_->Open().data.rows.size()); }

Variant Recordset::Fields(std::string_view name) const {
    const auto& s = impl_->Open();
    // FindColumn yields columns.size() for no match; the field is checked before the row, so an
    // unknown name raises ItemNotFound even at EOF.
    const std::size_t col = detail::FindColumn(s.data, name);
    if (col == s.data.columns.size())
        Raise(err::ItemNotFound, "Item not found in this collection. (no field " + Quoted(name) + ")");
    if (s.pos >= s.data.rows.size()) err::Raise(err::NoCurrentRecord);
    return s.data.rows[s.pos][col];
}

void Recordset::Close() {
    auto& s = impl_->Open();
    // Frees the rows at once; the state object itself lives as long as the recordset does.
    s.closed = true;
    s.data = RowSet{};
}

std::vector<std::string> Recordset::FieldNames() const { return impl_->Open().data.columns; }

// ---- Database -------------------------------------------------------------------------------------

struct Database::Impl {
    std::unique_ptr<detail::Storage> storage;
    std::unique_ptr<LockHold> hold;
    // Weak so that a recordset its caller releases frees its rows; expired entries are pruned by
    // Query.
    std::vector<std::weak_ptr<RecordsetState>> recordsets;
    bool closed = false;

    // The storage goes before the hold: the file stays locked while anything reads it.
    void Release() {
        storage.reset();
        hold.reset();
    }

    void CheckOpen() const {
        if (closed) RaiseClosed();
    }

    std::shared_ptr<Recordset> Query(std::string_view table, const std::optional<std::string>& field,
                                     std::string_view text) {
        CheckOpen();
        auto state = std::make_shared<RecordsetState>();
        // The table is read in full here; a storage error raises before the recordset list
        // changes.
        state->data = storage->Read(table, field, text);
        // Pruning on each query keeps the list from growing with recordsets already released.
        recordsets.erase(std::remove_if(recordsets.begin(), recordsets.end(),
                                        [](const std::weak_ptr<RecordsetState>& w) { return w.expired(); }),
                         recordsets.end());
        recordsets.push_back(state);
        auto impl = std::make_unique<Recordset::Impl>();
        impl->state = std::move(state);
        return std::make_shared<Recordset>(std::move(impl));
    }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Database::~Database() {
    // Release without Close: file and hold go, but recordsets keep the rows they read at open.
    if (impl_ && !impl_->closed) impl_->Release();
}

std::shared_ptr<Recordset> Database::OpenRecordset(std::string_view sql) {
    // Checked before parsing, so a closed database raises ObjectClosed even for malformed text.
    impl_->CheckOpen();
    const catalogue::SelectQuery q = catalogue::ParseSelect(sql);
    return impl_->Query(q.table, q.field, q.text);
}

std::shared_ptr<Recordset> Database::OpenTable(std::string_view tableName) {
    // Query checks for a closed database itself.
    return impl_->Query(tableName, std::nullopt, {});
}

std::vector<std::string> Database::TableNames() {
    impl_->CheckOpen();
    return impl_->storage->TableNames();
}

void Database::Close() {
    impl_->CheckOpen();
    // Empties each live recordset the way Recordset::Close does, so its later calls raise
    // ObjectClosed.
    for (auto& w : impl_->recordsets)
        if (auto s = w.lock()) {
            s->closed = true;
            s->data = RowSet{};
        }
    impl_->recordsets.clear();
    // Set before Release, so the destructor does not release a second time.
    impl_->closed = true;
    impl_->Release();
}

// ---- Opening --------------------------------------------------------------------------------------

std::shared_ptr<Database> Workspace::OpenDatabase(std::string_view name, bool exclusive, bool /*readOnly*/,
                                                  std::string_view connect) {
    // Whatever the caller asks, the connection is read-only: nothing in the control writes.
    const std::string path = ResolvePath(name);
    // Messages show the name as the caller gave it, not the resolved path.
    const std::string shown = Quoted(name);

    // O_CLOEXEC keeps the descriptor, and its flock, out of programs this process executes.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Missing file or missing directory on the path means not found; every other errno is
        // reported with its strerror text.
        if (errno == ENOENT || errno == ENOTDIR) Raise(err::DatabaseFileNotFound, "Could not find file " + shown + ".");
        Raise(err::CannotOpenFile, "Cannot open the file " + shown + ": " + std::strerror(errno) + ".");
    }
    struct stat st;
    // Directories and devices are refused, and a failed fstat gives the same message.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        Raise(err::CannotOpenFile, "Cannot open the file " + shown + ": it is not a file.");

    // The first bytes tell the kind of file before any library reads it.
    std::string header(100, '\0');
    // pread at offset 0 leaves the file position alone; a short file yields fewer bytes, and an
    // error (-1) leaves the header empty, which matches neither format.
    const ssize_t got = ::pread(fd.get(), header.data(), header.size(), 0);
    header.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // Sixteen bytes compare the fifteen visible characters of the literal and its terminating NUL.
    const bool sqlite = header.size() >= 16 && std::memcmp(header.data(), "SQLite format 3", 16) == 0;
    const bool jet = !sqlite && detail::IsJetFile(header);
    if (!sqlite && !jet)
        Raise(err::UnrecognizedDatabaseFormat,
              "Unrecognized database format " + shown + ": it starts like neither a SQLite nor a Jet database.");

    auto impl = std::make_unique<Database::Impl>();
    // The hold comes after the format check, so an unrecognized file is never locked.
    impl->hold = std::make_unique<LockHold>(fd, st, exclusive, std::string(name));
    // Uses the hold's descriptor, which may belong to an earlier database on the same file rather
    // than the one just opened.
    const detail::OpenFile file{path, impl->hold->fd(), static_cast<std::int64_t>(st.st_size), header, shown};
    // If the storage raises, for example on a wrong password, impl is destroyed and the hold with
    // it.
    impl->storage = sqlite ? detail::OpenSqliteStorage(file, connect) : detail::OpenJetStorage(file, connect);
    return std::make_shared<Database>(std::move(impl));
}

DBEngine& DBEngine::Get() {
    // A function-local static: built on the first call, with thread-safe initialization.
    static DBEngine engine;
    return engine;
}

Workspace& DBEngine::Workspaces(int index) {
    // Only index 0 exists; any other raises ItemNotFound naming the index.
    if (index != 0)
        Raise(err::ItemNotFound, "Item not found in this collection. (workspace " + std::to_string(index) + ")");
    return ws_;
}

}  // namespace calmora::dao
