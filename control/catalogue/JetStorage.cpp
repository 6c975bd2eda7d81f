// Catalogues in the original product's format: Jet 3 and Jet 4 database files.
#include "SqliteLayout.h"
#include "Storage.h"
#include "common/ErrorNumbers.h"
#include "common/Text.h"
#include "jet/JetFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calmora::dao::detail {
namespace {

// ---- Tables decoded once per unchanged file -------------------------------------------------------
// The file has no index this reader uses, so a where form would decode the whole table on every
// query: the control looks one asana up in Asanas per fileOpen, which on a catalogue of 100,000
// asanas costs tens of milliseconds each time. A table read for a where form is therefore kept
// decoded, with an index per searched field from the folded text the where comparison sees
// (KeyText) to the matching rows in stored order; a query then copies only those rows.
//
// Entries belong to a file's identity (device, inode, size, modification and change times), so a
// catalogue replaced or rewritten is read afresh. A database keeps the entry it opened with, as it
// keeps the file it opened. Bounded: a few files, a few tables each; whole-table reads of tables
// never searched (the per-asana cue and photo tables) are not kept.

constexpr std::size_t MaxFiles = 2;
constexpr std::size_t MaxTablesPerFile = 4;

using catalogue::jet::FileIdentity;

std::optional<FileIdentity> IdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return catalogue::jet::IdentityOf(st);
}

class IndexedTable {
public:
    explicit IndexedTable(RowSet all) : all_(std::move(all)) {}

    const RowSet& all() const { return all_; }

    // The rows whose column col matches the text as SelectMatching compares them.
    RowSet Select(std::size_t col, std::string_view text) const {
        RowSet out;
        out.columns = all_.columns;
        out.folded = all_.folded;
        const Index& index = IndexOf(col);
        const std::string key = FoldCase(text);
        const auto [from, to] = std::equal_range(index.begin(), index.end(), key,
                                                 [](const auto& a, const auto& b) { return Key(a) < Key(b); });
        out.rows.reserve(static_cast<std::size_t>(to - from));
        for (auto it = from; it != to; ++it) out.rows.push_back(all_.rows[it->second]);
        return out;
    }

private:
    // The folded text of each row that has one, sorted by it; equal texts keep their stored order. A
    // sorted array builds in half the time a hash map of 100,000 names takes, and finds as fast.
    using Index = std::vector<std::pair<std::string, std::size_t>>;

    static std::string_view Key(const std::string& s) { return s; }
    static std::string_view Key(const std::pair<std::string, std::size_t>& e) { return e.first; }

    const Index& IndexOf(std::size_t col) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [c, index] : indexes_)
            if (c == col) return *index;
        auto index = std::make_unique<Index>();
        index->reserve(all_.rows.size());
        for (std::size_t r = 0; r < all_.rows.size(); ++r)
            if (auto key = catalogue::format::KeyText(all_.rows[r][col])) index->emplace_back(std::move(*key), r);
        std::stable_sort(index->begin(), index->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        indexes_.emplace_back(col, std::move(index));
        return *indexes_.back().second;
    }

    const RowSet all_;
    mutable std::mutex mutex_;
    // Built on first use, never changed after; a table has a handful of fields.
    mutable std::vector<std::pair<std::size_t, std::unique_ptr<const Index>>> indexes_;
};

struct FileTables {
    FileIdentity identity;
    std::mutex mutex;
    std::list<std::pair<std::string, std::shared_ptr<const IndexedTable>>> tables;  // by folded name, recent first

    std::shared_ptr<const IndexedTable> Find(const std::string& folded) {
        std::lock_guard<std::mutex> guard(mutex);
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            if (it->first != folded) continue;
            tables.splice(tables.begin(), tables, it);
            return it->second;
        }
        return nullptr;
    }

    void Keep(const std::string& folded, std::shared_ptr<const IndexedTable> table) {
        std::lock_guard<std::mutex> guard(mutex);
        std::erase_if(tables, [&](const auto& e) { return e.first == folded; });
        tables.emplace_front(folded, std::move(table));
        if (tables.size() > MaxTablesPerFile) tables.pop_back();
    }
};

struct TableCache {
    std::mutex mutex;
    std::list<std::shared_ptr<FileTables>> files;  // recent first
};

TableCache& Cache() {
    static TableCache cache;
    return cache;
}

std::shared_ptr<FileTables> TablesOf(const FileIdentity& identity) {
    auto& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    for (auto it = cache.files.begin(); it != cache.files.end(); ++it) {
        if ((*it)->identity != identity) continue;
        cache.files.splice(cache.files.begin(), cache.files, it);
        return *it;
    }
    auto entry = std::make_shared<FileTables>();
    entry->identity = identity;
    cache.files.push_front(entry);
    if (cache.files.size() > MaxFiles) cache.files.pop_back();
    return entry;
}

class JetStorage final : public Storage {
public:
    JetStorage(std::shared_ptr<const catalogue::jet::JetFile> file, int fd, std::shared_ptr<FileTables> tables)
        : file_(std::move(file)), fd_(fd), tables_(std::move(tables)) {}

    RowSet Read(std::string_view table, const std::optional<std::string>& field, std::string_view text) override {
        const std::string folded = FoldCase(table);  // as the reader finds tables
        std::shared_ptr<const IndexedTable> kept = tables_ ? tables_->Find(folded) : nullptr;
        if (!field) return kept ? kept->all() : Decode(table);
        if (!kept) {
            kept = std::make_shared<const IndexedTable>(Decode(table));
            // Kept only when the file is still the one the entry names: a file rewritten in place
            // while it was read must not leave its rows under the old identity.
            if (tables_ && IdentityOf(fd_) == tables_->identity) tables_->Keep(folded, kept);
        }
        return kept->Select(WhereColumn(kept->all(), table, *field), text);
    }

    std::vector<std::string> TableNames() override { return file_->TableNames(); }

private:
    RowSet Decode(std::string_view table) const {
        catalogue::jet::Table t = file_->ReadTable(table);
        RowSet all;
        all.columns = std::move(t.columns);
        all.folded.reserve(all.columns.size());
        for (const auto& c : all.columns) all.folded.push_back(FoldCase(c));
        all.rows = std::move(t.rows);
        return all;
    }

    std::shared_ptr<const catalogue::jet::JetFile> file_;
    int fd_;                              // the database's descriptor, open as long as this storage
    std::shared_ptr<FileTables> tables_;  // none when the file's identity could not be read
};

}  // namespace

bool IsJetFile(std::string_view header) {
    return catalogue::jet::IsJetHeader(std::span(reinterpret_cast<const unsigned char*>(header.data()), header.size()));
}

std::unique_ptr<Storage> OpenJetStorage(const OpenFile& file, std::string_view connect) {
    const std::optional<FileIdentity> identity = IdentityOf(file.fd);
    auto jet = catalogue::jet::JetFile::Open(file.fd, file.shown);
    // Jet compares the database password exactly; a file without one opens with any.
    if (!jet->PasswordMatches(PasswordOf(connect)))
        err::Raise(err::NotAValidPassword, "Not a valid password for the catalogue " + file.shown + ".");
    return std::make_unique<JetStorage>(std::move(jet), file.fd, identity ? TablesOf(*identity) : nullptr);
}

void ClearJetTableCache() {
    auto& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.files.clear();
}

}  // namespace calmora::dao::detail
