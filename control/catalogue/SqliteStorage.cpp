// The project's own catalogue file: SQLite, in the layout SqliteLayout.h describes.
#include "SqliteLayout.h"
#include "Storage.h"
#include "common/ErrorNumbers.h"
#include "common/Text.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <set>

namespace calmora::dao::detail {
namespace {

namespace fmt = catalogue::format;

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// ---- Password ------------------------------------------------------------------------------------
// The verifier's derivation costs milliseconds by design, more than a whole fileOpen may. A process
// remembers each (verifier, password) pair it has checked successfully, as a digest of both: a file
// with another verifier, or another password, is checked afresh.

struct VerifiedCache {
    std::mutex mutex;
    std::set<std::string> keys;
};

VerifiedCache& Verified() {
    static VerifiedCache cache;
    return cache;
}

// Looks the pair up by its digest first, and runs the slow derivation only on a miss. The lock is
// not held during CheckPassword, so other opens are not blocked meanwhile. Two threads that check
// the same pair at once both derive, and the set keeps one key. Only successes are remembered, so
// a wrong password costs a full derivation on every try.
bool PasswordMatches(const fmt::Verifier& v, std::string_view password) {
    const std::string key = fmt::VerificationKey(v, password);
    auto& cache = Verified();
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        if (cache.keys.count(key)) return true;
    }
    if (!fmt::CheckPassword(v, password)) return false;
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.keys.insert(key);
    return true;
}

// Turns a path into a file: URI for sqlite3_open_v2 with SQLITE_OPEN_URI. Every byte outside
// letters, digits and "/-._~" is percent-encoded, so a "?" or "#" in a file name cannot start the
// query part. For example "a b?.db" becomes "file:a%20b%3F.db", and byte 0xC3 becomes "%C3" (0xC3
// >> 4 = 12 gives 'C', 0xC3 & 15 = 3 gives '3').
std::string UriEscape(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// Any stat failure counts as absent, a permission error included.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Every row the builder writes costs the file more than this many bytes unless all its fields are
// Null; a row count beyond size / this is damage, found before anything is allocated for the rows.
constexpr std::int64_t MinBytesPerRow = 16;
// Jet's own limit; no catalogue table comes near it.
constexpr std::int64_t MaxColumns = 255;

// What is wrong with a file the library finds damaged, in words a user can act on. A file shorter than
// the pages its header counts was cut short (an interrupted copy, a full disk); otherwise the
// library's own words say which structure is broken.
std::string DamageOf(std::string_view header, std::int64_t fileSize, std::string_view library) {
    // The SQLite header is 100 bytes long; a shorter one skips the size test and reports damaged
    // pages.
    if (header.size() >= 100) {
        const auto* h = reinterpret_cast<const unsigned char*>(header.data());
        auto u32 = [&](std::size_t at) {
            return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) | (std::uint32_t{h[at + 2]} << 8) |
                   std::uint32_t{h[at + 3]};
        };
        // The page size is stored big-endian in two bytes, and the value 1 stands for 65536.
        const std::uint32_t rawPageSize = (std::uint32_t{h[16]} << 8) | h[17];
        const std::uint64_t pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
        // The page count is valid only when written by the same change as the change counter.
        const std::uint64_t pages = u32(24) == u32(92) ? u32(28) : 0;
        // For example, 10 pages of 4096 bytes expect 40960 bytes, so a 20000-byte file is reported
        // as "cut short (20000 of its 40960 bytes)". An untrusted page count gives 0, which never
        // reports a cut.
        const std::uint64_t expected = pages * pageSize;
        if (fileSize >= 0 && expected > static_cast<std::uint64_t>(fileSize))
            return "it is cut short (" + std::to_string(fileSize) + " of its " + std::to_string(expected) + " bytes)";
    }
    return "its pages are damaged (" + std::string(library) + ")";
}

// Reads one catalogue table per call from the four fixed tables and turns every failure that is
// not already numbered into 3343. The prepared statements are reused across calls.
class SqliteStorage final : public Storage {
public:
    // The header is copied into an owned string, since OpenFile::header is only a view of the
    // caller's bytes.
    SqliteStorage(fmt::SqliteDb db, std::string shown, std::int64_t fileSize, std::string header)
        : db_(std::move(db)), shown_(std::move(shown)), fileSize_(fileSize), header_(std::move(header)) {}

    // Statements go before the connection.
    ~SqliteStorage() override {
        // Each statement is replaced by an empty one, so it is released while db_ is still open.
        findTable_ = {};
        columns_ = {};
        allCells_ = {};
        matchCells_ = {};
    }

    // First the table's id and row count, then its column names in pos order, then its cells
    // ordered by row and col. Errors of type RuntimeError pass through with their own number
    // (3078, 3061). A StepError or any other runtime_error becomes 3343 with the damage named.
    RowSet Read(std::string_view table, const std::optional<std::string>& field, std::string_view text) override {
        RowSet data;
        try {
            const TableRef t = FindTable(table);
            auto& c = Prepared(columns_, "SELECT name FROM calmora_columns WHERE tbl = ?1 ORDER BY pos");
            c.Bind(1, t.id);
            while (c.Step()) {
                // The check runs before the push, so the 256th column throws.
                if (static_cast<std::int64_t>(data.columns.size()) >= MaxColumns)
                    throw std::runtime_error("table " + Quoted(table) + " has more than " + std::to_string(MaxColumns) +
                                             " columns");
                data.columns.push_back(c.Text(0));
                data.folded.push_back(FoldCase(data.columns.back()));
            }
            c.Reset();

            fmt::Statement* cells = nullptr;
            if (field) {
                const std::size_t col = FindColumn(data, *field);
                if (col == data.folded.size())
                    err::Raise(err::TooFewParameters, "Too few parameters. Expected 1. (table " + Quoted(table) +
                                                          " has no field " + Quoted(*field) + ")");
                // The inner select finds the rows whose field holds the folded text through the
                // (tbl, col, folded) index. The outer select then returns every stored cell of
                // those rows, grouped by row.
                cells = &Prepared(matchCells_,
                                  "SELECT row, col, value FROM calmora_cells WHERE tbl = ?1 AND row IN"
                                  " (SELECT row FROM calmora_cells WHERE tbl = ?1 AND col = ?2 AND folded = ?3)"
                                  " ORDER BY row, col");
                cells->Bind(1, t.id);
                cells->Bind(2, static_cast<std::int64_t>(col));
                cells->Bind(3, std::string_view(FoldCase(text)));
            } else {
                cells =
                    &Prepared(allCells_, "SELECT row, col, value FROM calmora_cells WHERE tbl = ?1 ORDER BY row, col");
                cells->Bind(1, t.id);
                // Null cells are not stored, so all t.rows rows start as Nulls and only stored
                // cells overwrite them. With t.rows = 3 and 2 columns this is 3 rows of 2 Nulls,
                // and a row with no cells stays all Null.
                data.rows.assign(static_cast<std::size_t>(t.rows), std::vector<Variant>(data.columns.size(), Null{}));
            }
            // -1 matches no row number, so the first cell opens a new row.
            std::int64_t lastRow = -1;
            while (cells->Step()) {
                const std::int64_t row = cells->Int(0), col = cells->Int(1);
                // Checked before indexing, so a damaged cell cannot write outside data.rows or a
                // row's vector.
                if (row < 0 || row >= t.rows || col < 0 || col >= static_cast<std::int64_t>(data.columns.size()))
                    throw std::runtime_error("cell outside its table");
                std::vector<Variant>* target = nullptr;
                if (field) {  // only the matching rows, in stored order
                    // A new row starts whenever the row number changes, which relies on ORDER BY
                    // row, col keeping a row's cells together.
                    if (row != lastRow) data.rows.emplace_back(data.columns.size(), Null{});
                    target = &data.rows.back();
                } else {
                    target = &data.rows[static_cast<std::size_t>(row)];
                }
                lastRow = row;
                (*target)[static_cast<std::size_t>(col)] = cells->Value(2);
            }
            cells->Reset();
        } catch (const fmt::StepError& e) {
            Damaged(e);
        } catch (const RuntimeError&) {
            throw;
        } catch (const std::runtime_error& e) {
            Damaged(e);
        }
        return data;
    }

    // A fresh statement on each call. Only a StepError becomes 3343; an error from preparing it
    // propagates as it is.
    std::vector<std::string> TableNames() override {
        std::vector<std::string> names;
        try {
            fmt::Statement s(db_.get(), "SELECT name FROM calmora_tables ORDER BY id");
            while (s.Step()) names.push_back(s.Text(0));
        } catch (const fmt::StepError& e) {
            Damaged(e);
        }
        return names;
    }

private:
    struct TableRef {
        std::int64_t id;
        std::int64_t rows;
    };

    // Prepares the statement once, then resets it on every use. This clears the cursor and the
    // bindings left behind when an earlier call threw in the middle of stepping.
    fmt::Statement& Prepared(fmt::Statement& s, const char* sql) {
        if (!s) s = fmt::Statement(db_.get(), sql);
        s.Reset();
        return s;
    }

    // Never returns. The message uses the header bytes and file size saved at open.
    [[noreturn]] void Damaged(const std::exception& e) const {
        err::Raise(err::UnrecognizedDatabaseFormat,
                   "Unrecognized database format " + shown_ + ": " + DamageOf(header_, fileSize_, e.what()) + ".");
    }

    // Finds the table by its folded name, which is unique in calmora_tables, so letter case is
    // ignored. The row count is checked before Read allocates that many rows. For example, a
    // 1600-byte file holds at most 1600 / 16 = 100 rows, so a stored count of 101 is damage.
    TableRef FindTable(std::string_view name) {
        auto& s = Prepared(findTable_, "SELECT id, rows FROM calmora_tables WHERE folded = ?1");
        s.Bind(1, std::string_view(FoldCase(name)));
        if (!s.Step())
            err::Raise(err::InputTableNotFound, "The catalogue has no table or query named " + Quoted(name) +
                                                    ". Make sure it exists and that its name is spelled correctly.");
        TableRef t{s.Int(0), s.Int(1)};
        // Reset before the checks below can throw, so the statement is not left mid-step.
        s.Reset();
        if (t.rows < 0 || t.rows > fmt::MaxRows)
            throw std::runtime_error("table " + Quoted(name) + ": row count " + std::to_string(t.rows) +
                                     " out of range");
        if (t.rows > fileSize_ / MinBytesPerRow)
            throw std::runtime_error("table " + Quoted(name) + ": row count " + std::to_string(t.rows) +
                                     " is more than a file of " + std::to_string(fileSize_) + " bytes holds");
        return t;
    }

    fmt::SqliteDb db_;
    std::string shown_;
    std::int64_t fileSize_;
    std::string header_;                                          // the first bytes, for naming damage
    // The first Prepared call prepares each one; they are released in the destructor.
    fmt::Statement findTable_, columns_, allCells_, matchCells_;  // prepared on first use, kept
};

}  // namespace

// Checks the header's length and application id, then opens the file read-only. Next it reads
// calmora_meta, then checks the format version and the verifier's presence and kdf, and last the
// password. Only then does it hand the connection to a SqliteStorage.
std::unique_ptr<Storage> OpenSqliteStorage(const OpenFile& file, std::string_view connect) {
    const std::string& shown = file.shown;
    const auto* header = reinterpret_cast<const unsigned char*>(file.header.data());
    if (file.header.size() < 100)
        err::Raise(err::UnrecognizedDatabaseFormat,
                   "Unrecognized database format " + shown + ": it is cut short inside its header.");
    // The application id is read big-endian at header offset 68.
    const std::int32_t appId =
        static_cast<std::int32_t>((std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                                  (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]});
    if (appId != fmt::ApplicationId)
        err::Raise(err::UnrecognizedDatabaseFormat,
                   "Unrecognized database format " + shown + ": it is not an asana catalogue.");

    // Immutable (no locks, no change checks) is safe when no journal can hold newer pages: the
    // builder writes without a journal and replaces files by renaming, never in place.
    const bool wal = header[18] == 2 || header[19] == 2;
    // Immutable only when the file is not in WAL mode and no "-journal" file sits beside it.
    const bool immutable = !wal && !FileExists(file.path + "-journal");
    const std::string uri = UriEscape(file.path) + "?mode=ro" + (immutable ? "&immutable=1" : "");
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is wrapped before rc is checked, so a handle returned together with an error is
    // closed too.
    fmt::SqliteDb db(raw);
    if (rc != SQLITE_OK)
        err::Raise(err::CannotOpenFile,
                   "Cannot open the file " + shown + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory") + ".");

    fmt::Verifier verifier;
    bool haveSalt = false, haveDigest = false;
    std::string kdf;
    // A file without a "format" key keeps 0 and fails the version check below as "catalogue format
    // 0".
    std::int64_t format = 0;
    try {
        fmt::Statement meta(db.get(), "SELECT key, value FROM calmora_meta");
        while (meta.Step()) {
            const std::string key = meta.Text(0);
            if (key == "format")
                format = meta.Int(1);
            else if (key == "kdf")
                kdf = meta.Text(1);
            else if (key == "iterations")
                verifier.iterations = meta.Int(1);
            else if (key == "salt")
                verifier.salt = meta.Blob(1), haveSalt = true;
            else if (key == "verifier")
                verifier.digest = meta.Blob(1), haveDigest = true;
        }
    } catch (const std::runtime_error& e) {  // a StepError too
        err::Raise(err::UnrecognizedDatabaseFormat,
                   "Unrecognized database format " + shown + ": " + DamageOf(file.header, file.size, e.what()) + ".");
    }
    if (format != fmt::FormatVersion)
        err::Raise(err::UnrecognizedDatabaseFormat, "Unrecognized database format " + shown + ": catalogue format " +
                                                        std::to_string(format) + ", this reader knows " +
                                                        std::to_string(fmt::FormatVersion) + ".");
    // A missing salt or digest, or any other kdf, is reported as a password failure (3031), not as
    // damage.
    if (!haveSalt || !haveDigest || kdf != fmt::Kdf)
        err::Raise(err::NotAValidPassword,
                   "Not a valid password: the catalogue " + shown + " holds no password verifier.");
    // A connect string without PWD gives an empty password, which is checked like any other.
    if (!PasswordMatches(verifier, PasswordOf(connect)))
        err::Raise(err::NotAValidPassword, "Not a valid password for the catalogue " + shown + ".");
    return std::make_unique<SqliteStorage>(std::move(db), shown, file.size, std::string(file.header));
}

}  // namespace calmora::dao::detail
