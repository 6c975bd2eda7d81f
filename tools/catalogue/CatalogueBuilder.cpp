/*
 * Turns a JSON manifest into a list of tables and writes them out as a catalogue file, either
 * through the Jet writer or as a SQLite database. ReadManifest bounds nesting and parses the JSON.
 * It then builds the asana table plus one cue and one photo table per asana that has them, then
 * the free-form "tables", rejecting names that differ only in letter case. WriteCatalogue checks
 * the password and hands the Jet formats off. For SQLite it fills a temporary file beside the
 * target in one transaction (metadata, tables, columns, non-null cells), adds indexes after the
 * commit and renames the file over the target, so a failed SQLite build leaves the target as it
 * was. BuildCatalogue simply chains the two.
 */
#include "CatalogueBuilder.h"
#include "CatalogueTempFile.h"
#include "CatalogueText.h"
#include "catalogue/Catalogue.h"
#include "jet/JetWriter.h"

#include "catalogue/SqliteLayout.h"
#include "common/Conversions.h"
#include "common/Text.h"

#include <calmora/Error.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <unistd.h>

namespace calmora::catalogue {
namespace {

using Json = nlohmann::ordered_json;
namespace fmt = format;

constexpr int MaxDepth = 64;  // a manifest is four levels deep; this bounds what the parser walks

// Prefixes the error with the location path when there is one, e.g. "asanas[2].cues[0]: a row must
// be a JSON object, not array"; an empty location gives the bare message.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where.empty() ? what : where + ": " + what);
}

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Rejects deep nesting before the JSON parser sees it.
void CheckDepth(std::string_view text) {
    // Counts brackets only outside strings; closers decrement without a lower bound, so stray
    // closers just make depth negative and leave the malformed text for the parser to reject.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the following character, so an escaped quote inside a string does
            // not end it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 65th unclosed opener fails here, before any recursion in the parser.
            if (++depth > MaxDepth) Fail("", "manifest nests deeper than " + std::to_string(MaxDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Maps a JSON scalar to a Variant; arrays and objects fall to the default branch and fail, so
// cells never hold nested structure.
Variant ToValue(const Json& j, const std::string& where) {
    switch (j.type()) {
    case Json::value_t::null: return Null{};
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        // Unsigned values up to the int64 maximum are kept as int64; 9223372036854775808 and above
        // fail rather than wrap to a negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            Fail(where, "the number " + std::to_string(u) + " is too large for a whole-number value");
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return j.get<double>();
    case Json::value_t::string: return j.get<std::string>();
    default: Fail(where, "a value must be text, a number, true, false or null, not " + std::string(j.type_name()));
    }
}

// Builds one table from row objects: the fixed fields first (always present, Null where a row lacks
// them), then every other key in order of first appearance. Field names ignore case, as the engine's
// do, so two spellings of one name are a fault rather than two fields.
class TableMaker {
public:
    // Fixed columns take indexes 0..n-1 in the order given; keys listed in skip are ignored in
    // every row, which is how cues and photos stay out of the asana table.
    TableMaker(std::string name, std::vector<std::string> fixed, std::vector<std::string> skip = {})
        : skip_(std::move(skip)) {
        table_.name = std::move(name);
        for (auto& f : fixed) AddColumn(f, "");
    }

    void AddRow(const Json& row, const std::string& where) {
        if (!row.is_object()) Fail(where, "a row must be a JSON object, not " + std::string(row.type_name()));
        // The row starts with one Null per column known so far; a key not yet seen appends a
        // column, so earlier rows are shorter until Take pads them.
        std::vector<Variant> values(table_.columns.size(), Variant(Null{}));
        for (auto it = row.begin(); it != row.end(); ++it) {
            const std::string& key = it.key();
            if (std::find(skip_.begin(), skip_.end(), key) != skip_.end()) continue;
            const std::size_t col = AddColumn(key, where);
            // AddColumn may have just appended a column, so the row grows to reach it.
            if (col >= values.size()) values.resize(col + 1, Variant(Null{}));
            values[col] = ToValue(it.value(), where + "." + key);
        }
        table_.rows.push_back(std::move(values));
    }

    // Pads every row to the final column count and moves the table out; the maker is empty
    // afterwards, so call it once.
    TableData Take() {
        for (auto& r : table_.rows) r.resize(table_.columns.size(), Variant(Null{}));
        return std::move(table_);
    }

private:
    // Returns the column index for a name, reusing it for the same spelling. Another spelling of a
    // known name fails: with fixed "AsanaID", a row key "asanaid" is rejected.
    std::size_t AddColumn(const std::string& name, const std::string& where) {
        if (name.empty()) Fail(where, "a field name must not be empty");
        const std::string folded = FoldCase(name);
        auto it = byFold_.find(folded);
        if (it != byFold_.end()) {
            const std::string& known = table_.columns[it->second];
            if (known != name)
                Fail(where, "field " + Quote(name) + " clashes with " + Quote(known) + " in table " +
                                Quote(table_.name) + " (field names ignore letter case)");
            return it->second;
        }
        table_.columns.push_back(name);
        byFold_.emplace(folded, table_.columns.size() - 1);
        return table_.columns.size() - 1;
    }

    TableData table_;
    std::vector<std::string> skip_;
    // Folded name to column index in table_.columns.
    std::map<std::string, std::size_t> byFold_;
};

// A cue or photo table name needs an id: null fails, and so does any value for which
// schema::IdTextIfAny gives no text.
std::string IdText(const Variant& id, const std::string& where) {
    if (id.isNull()) Fail(where, "\"AsanaID\" is null, so no cue or photo table can be named after it");
    if (const auto text = schema::IdTextIfAny(id)) return *text;
    Fail(where, "\"AsanaID\" " + Quote(CStr(id)) + " is not a number, so no cue or photo table can be named after it");
}

// Collects tables in insertion order and rejects a second table whose folded name is already
// taken; byFold_ keeps the first spelling seen.
class TableList {
public:
    void Add(TableData t, const std::string& where) {
        if (t.name.empty()) Fail(where, "a table name must not be empty");
        const std::string folded = FoldCase(t.name);
        // emplace keeps the earlier entry, so the message can show the original spelling when only
        // the case differs.
        auto [it, fresh] = byFold_.emplace(folded, t.name);
        if (!fresh)
            Fail(where,
                 "table " + Quote(t.name) + " is given twice" +
                     (it->second != t.name ? " (as " + Quote(it->second) + "; table names ignore letter case)" : ""));
        tables_.push_back(std::move(t));
    }
    std::vector<TableData> Take() { return std::move(tables_); }

private:
    std::vector<TableData> tables_;
    std::map<std::string, std::string> byFold_;
};

// Each row is located by index, e.g. "tables.Moves[3]", so errors point at the offending row.
TableData MakeRowTable(const std::string& name, const std::vector<std::string>& fixed, const Json& rows,
                       const std::string& where) {
    if (!rows.is_array()) Fail(where, "must be a JSON array of rows, not " + std::string(rows.type_name()));
    TableMaker maker(name, fixed);
    std::size_t i = 0;
    for (const auto& row : rows) maker.AddRow(row, where + "[" + std::to_string(i++) + "]");
    return maker.Take();
}

}  // namespace

// Returns tables in this order: the asana table, then the per-asana cue and photo tables in asana
// order, then the "tables" entries in manifest order.
std::vector<TableData> ReadManifest(std::string_view manifestJson) {
    CheckDepth(manifestJson);
    Json doc;
    try {
        doc = Json::parse(manifestJson.begin(), manifestJson.end());
    } catch (const Json::exception& e) {
        Fail("", std::string("manifest is not valid JSON: ") + e.what());
    }
    if (!doc.is_object()) Fail("", "a manifest must be a JSON object with \"asanas\" and/or \"tables\"");
    // Any top-level key other than the two known ones is an error rather than being ignored.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "asanas" && it.key() != "tables")
            Fail("", "unknown key " + Quote(it.key()) + " in the manifest (expected \"asanas\" and \"tables\")");

    TableList out;
    if (doc.contains("asanas")) {
        const Json& asanas = doc["asanas"];
        if (!asanas.is_array()) Fail("asanas", "must be a JSON array, not " + std::string(asanas.type_name()));
        TableMaker asanaTable(std::string(schema::AsanaTable), schema::AsanaFields, {"cues", "photos"});
        std::vector<TableData> perAsana;
        for (std::size_t i = 0; i < asanas.size(); ++i) {
            const std::string where = "asanas[" + std::to_string(i) + "]";
            const Json& a = asanas[i];
            asanaTable.AddRow(a, where);
            const bool cues = a.contains("cues"), photos = a.contains("photos");
            // An asana without cues or photos never needs an id, so a missing AsanaID only fails
            // when a derived table must be named.
            if (!cues && !photos) continue;
            const std::string idField(schema::field::AsanaId);
            const std::string id = IdText(a.contains(idField) ? ToValue(a[idField], where) : Variant(Null{}), where);
            if (cues)
                perAsana.push_back(MakeRowTable(std::string(schema::CueTablePrefix) + id, schema::CueFields, a["cues"],
                                                where + ".cues"));
            if (photos)
                perAsana.push_back(MakeRowTable(std::string(schema::PhotoTablePrefix) + id, schema::PhotoFields,
                                                a["photos"], where + ".photos"));
        }
        // The asana table is added first, so a name clash is reported against the derived or free
        // table that comes later.
        out.Add(asanaTable.Take(), "asanas");
        for (auto& t : perAsana) {
            const std::string name = t.name;
            out.Add(std::move(t), "asanas (table " + Quote(name) + ")");
        }
    }
    if (doc.contains("tables")) {
        const Json& tables = doc["tables"];
        if (!tables.is_object())
            Fail("tables", "must be a JSON object of table name to rows, not " + std::string(tables.type_name()));
        // Free tables have no fixed fields; a name that folds to an existing cue or photo table
        // name fails as given twice.
        for (auto it = tables.begin(); it != tables.end(); ++it)
            out.Add(MakeRowTable(it.key(), {}, it.value(), "tables." + it.key()), "tables." + it.key());
    }
    auto tables = out.Take();
    // Unescaping runs over the whole list only after every structural check has passed.
    UnescapeTables(tables);
    return tables;
}

namespace {

// Removes the temporary file unless the build got as far as renaming it.
class TempFile {
public:
    // CreateBeside fills path_ with the new file; the descriptor is closed at once because SQLite
    // reopens the file by path.
    explicit TempFile(const std::string& target) {
        const int fd = CreateBeside(target, path_);
        if (fd < 0) {
            path_.clear();
            throw std::runtime_error("cannot create a file beside " + target + ": " + std::strerror(errno));
        }
        ::close(fd);
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    // path_ is cleared only after a successful rename, so the destructor keeps the renamed file;
    // if rename fails, the temporary file is still removed.
    void MoveTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw std::runtime_error("cannot replace " + target + ": " + std::strerror(errno));
        path_.clear();
    }

private:
    std::string path_;
};

// Runs one or more statements; the SQLite message is copied before it is freed, then thrown.
void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("writing the catalogue failed: " + text);
    }
}

}  // namespace

// Password rules apply to every format; only the SQLite path uses the temporary file and the
// schema below.
void WriteCatalogue(const std::vector<TableData>& tables, const std::string& outPath, const std::string& password,
                    CatalogueFormat format) {
    if (password.empty()) throw std::runtime_error("the password must not be empty");
    if (password.find(';') != std::string::npos)
        throw std::runtime_error("the password must not contain \";\" (it would end the PWD part of a connect string)");
    // Jet formats return here; Jet3 is chosen only for CatalogueFormat::Jet3, and any other
    // non-SQLite value gives Jet4.
    if (format != CatalogueFormat::Sqlite)
        return jet::WriteJet(tables, outPath,
                             format == CatalogueFormat::Jet3 ? jet::JetVersion::Jet3 : jet::JetVersion::Jet4, password);
    TempFile temp(outPath);
    {
        sqlite3* raw = nullptr;
        // The open flags lack SQLITE_OPEN_CREATE, so the file must already exist, which TempFile
        // guarantees.
        const int rc = sqlite3_open_v2(temp.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // Wrapped before rc is checked because sqlite3_open_v2 can hand back a handle even when it
        // fails, and that handle still has to be closed.
        fmt::SqliteDb db(raw);
        if (rc != SQLITE_OK)
            throw std::runtime_error("cannot write " + temp.path() + ": " +
                                     (raw ? sqlite3_errmsg(raw) : "out of memory"));
        // One writer, a new file: no journal needed, and a file without one is safe to open immutable.
        Exec(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        Exec(db.get(), ("PRAGMA application_id=" + std::to_string(fmt::ApplicationId) + ";").c_str());
        Exec(db.get(), fmt::SchemaSql);
        // All inserts share one transaction; if anything throws before COMMIT, the half-written
        // temporary file is deleted by TempFile.
        Exec(db.get(), "BEGIN;");
        try {
            const fmt::Verifier v = fmt::MakeVerifier(password, fmt::DefaultIterations);
            fmt::Statement meta(db.get(), "INSERT INTO calmora_meta(key, value) VALUES(?1, ?2)");
            // Reuses one prepared statement for each metadata pair: reset, bind the key as ?1, let
            // the caller bind ?2 with its own type, then step.
            auto put = [&](std::string_view key, auto bind) {
                meta.Reset();
                meta.Bind(1, key);
                bind(meta);
                meta.Step();
            };
            put("format", [](fmt::Statement& s) { s.Bind(2, fmt::FormatVersion); });
            put("kdf", [](fmt::Statement& s) { s.Bind(2, fmt::Kdf); });
            put("iterations", [&](fmt::Statement& s) { s.Bind(2, v.iterations); });
            put("salt", [&](fmt::Statement& s) { s.BindBlob(2, v.salt); });
            put("verifier", [&](fmt::Statement& s) { s.BindBlob(2, v.digest); });

            fmt::Statement tableIns(db.get(),
                                    "INSERT INTO calmora_tables(id, name, folded, rows) VALUES(?1, ?2, ?3, ?4)");
            fmt::Statement colIns(db.get(), "INSERT INTO calmora_columns(tbl, pos, name) VALUES(?1, ?2, ?3)");
            fmt::Statement cellIns(
                db.get(), "INSERT INTO calmora_cells(tbl, row, col, value, folded) VALUES(?1, ?2, ?3, ?4, ?5)");
            // Table ids run from 1 in list order and link the column and cell rows to their table.
            std::int64_t id = 0;
            for (const TableData& t : tables) {
                ++id;
                // Checked before any of the table's rows is written; the exception aborts the
                // whole build.
                if (static_cast<std::int64_t>(t.rows.size()) > fmt::MaxRows)
                    throw std::runtime_error("table " + Quote(t.name) + " has more than " +
                                             std::to_string(fmt::MaxRows) + " rows");
                tableIns.Reset();
                tableIns.Bind(1, id);
                tableIns.Bind(2, std::string_view(t.name));
                // The folded name is stored beside the original for case-ignoring lookup.
                tableIns.Bind(3, std::string_view(FoldCase(t.name)));
                tableIns.Bind(4, static_cast<std::int64_t>(t.rows.size()));
                tableIns.Step();
                for (std::size_t c = 0; c < t.columns.size(); ++c) {
                    colIns.Reset();
                    colIns.Bind(1, id);
                    colIns.Bind(2, static_cast<std::int64_t>(c));
                    colIns.Bind(3, std::string_view(t.columns[c]));
                    colIns.Step();
                }
                for (std::size_t r = 0; r < t.rows.size(); ++r) {
                    // Bounded by both sizes, so a row longer than the column list cannot write
                    // cells for columns that do not exist.
                    for (std::size_t c = 0; c < t.rows[r].size() && c < t.columns.size(); ++c) {
                        const Variant& value = t.rows[r][c];
                        const auto key = fmt::KeyText(value);
                        // Null cells are skipped, so a row of only Nulls leaves no cell records;
                        // its existence shows only through the row count in calmora_tables.
                        if (!key) continue;  // Null: not stored
                        cellIns.Reset();
                        cellIns.Bind(1, id);
                        cellIns.Bind(2, static_cast<std::int64_t>(r));
                        cellIns.Bind(3, static_cast<std::int64_t>(c));
                        cellIns.Bind(4, value);
                        cellIns.Bind(5, std::string_view(*key));
                        cellIns.Step();
                    }
                }
            }
        } catch (const fmt::StepError& e) {
            throw std::runtime_error(std::string("writing the catalogue failed: ") + e.what());
        }
        Exec(db.get(), "COMMIT;");
        // Indexes are built once all rows are committed rather than being updated on each insert.
        Exec(db.get(), fmt::IndexSql);
    }
    // Runs after the block closes the database, so the file is complete on disk before it replaces
    // the target.
    temp.MoveTo(outPath);
}

// Any error from reading or writing propagates as an exception; for SQLite, an existing file at
// outPath is replaced only on success.
void BuildCatalogue(std::string_view manifestJson, const std::string& outPath, const std::string& password,
                    CatalogueFormat format) {
    WriteCatalogue(ReadManifest(manifestJson), outPath, password, format);
}

}  // namespace calmora::catalogue
