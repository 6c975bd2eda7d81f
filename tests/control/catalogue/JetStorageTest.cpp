// Jet catalogues keep a searched table decoded between queries: what a where form returns from the
// kept table and its index must be what filtering the table read whole returns, and a catalogue
// changed on disk must be read afresh.
#include "CatalogueFixture.h"
#include "catalogue/Storage.h"
#include "catalogue/jet/JetFile.h"
#include "common/Conversions.h"
#include "common/ErrorNumbers.h"
#include "common/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace calmora::testing {
namespace {

using catalogue::CatalogueFormat;

// Names whose matches turn on exactly how the where form folds case. Every name is Jet 3 text
// (code page 1252); Jet 4 adds letters outside it.
const char* const Asanas = R"(
    {"name": "Tree", "AsanaID": 1, "Disp_Type": "Video", "VideoName": "a.mpg"},
    {"name": "tree", "AsanaID": 2, "Disp_Type": "video"},
    {"name": "Tree", "AsanaID": 3, "Disp_Type": "Photo"},
    {"name": "Tree ", "AsanaID": 4},
    {"AsanaID": 5, "Disp_Type": "Video"},
    {"name": "", "AsanaID": 6},
    {"name": "Bäume Übung", "AsanaID": 7},
    {"name": "BÄUME ÜBUNG", "AsanaID": 8},
    {"name": "Straße", "AsanaID": 9},
    {"name": "STRASSE", "AsanaID": 10},
    {"name": "Œuvre ÿ", "AsanaID": 11},
    {"name": "œuvre Ÿ", "AsanaID": 12},
    {"name": "x\" or name = \"Tree", "AsanaID": 13},
    {"name": "42", "AsanaID": 42})";
// Starts with a comma so that Manifest can append it straight after the last element of Asanas;
// only Jet 4 catalogues get these rows.
const char* const Jet4Asanas = R"(,
    {"name": "İstanbul", "AsanaID": 20},
    {"name": "istanbul", "AsanaID": 21},
    {"name": "ΣΟΦΙΑ", "AsanaID": 22},
    {"name": "σοφια", "AsanaID": 23},
    {"name": "Поза Дерева", "AsanaID": 24},
    {"name": "поза дерева", "AsanaID": 25})";

// The asanas array holds the shared names plus the Jet 4 ones when the format is Jet 4. It is
// followed by a Kinds table whose flag, n and x columns each mix values with a Null or false: n is
// 7, Null, 8 and x is 1.5, 2, Null.
std::string Manifest(CatalogueFormat format) {
    return std::string(R"({"asanas": [)") + Asanas + (format == CatalogueFormat::Jet4 ? Jet4Asanas : "") +
           R"(], "tables": {"Kinds": [{"flag": true, "n": 7, "x": 1.5}, {"flag": false, "n": null, "x": 2},
                                       {"flag": true, "n": 8, "x": null}]}})";
}

// One equality where form. Table and field are passed in whatever case the query gives, so the
// case of names is tested as well as the case of text.
struct Query {
    std::string table, field, text;
};

// The text cases cover case, a trailing and a leading space, the empty string, ß against ss, and a
// quote inside the text. Names, ids and reals are all matched as text. On Jet 3 the Istanbul,
// Greek and Cyrillic queries find no rows, and both sides must still agree on that.
const std::vector<Query> Queries = {
    {"Asanas", "name", "Tree"},
    {"Asanas", "name", "TREE"},
    {"Asanas", "name", "tree "},
    {"Asanas", "name", " Tree"},
    {"Asanas", "name", ""},
    {"Asanas", "name", "bäume übung"},
    {"Asanas", "name", "Baume Ubung"},
    {"Asanas", "name", "straße"},
    {"Asanas", "name", "strasse"},
    {"Asanas", "name", "ŒUVRE Ÿ"},
    {"Asanas", "NAME", "x\" or name = \"Tree"},
    {"Asanas", "name", "42"},
    {"Asanas", "name", "istanbul"},
    {"Asanas", "name", "İSTANBUL"},
    {"Asanas", "name", "σοφια"},
    {"Asanas", "name", "ПОЗА ДЕРЕВА"},
    {"asanas", "Disp_Type", "VIDEO"},
    {"Asanas", "AsanaID", "42"},
    {"Asanas", "AsanaID", "042"},
    {"Asanas", "VideoName", "A.MPG"},
    {"KINDS", "flag", "true"},
    {"Kinds", "n", "8"},
    {"Kinds", "x", "1.5"},
    {"Kinds", "x", "2"},
};

using Rows = std::vector<std::vector<Variant>>;

// Consumes the recordset from its current row to Eof, taking each field in FieldNames order. The
// recordset is left at Eof.
Rows RowsOf(dao::Recordset& rs) {
    Rows rows;
    for (; !rs.Eof(); rs.MoveNext()) {
        rows.emplace_back();
        for (const auto& f : rs.FieldNames()) rows.back().push_back(rs.Fields(f));
    }
    return rows;
}

// A table read whole straight from the file, and the rows a where form filtering it gives.
dao::detail::RowSet WholeTable(const std::string& path, const std::string& table) {
    // The descriptor is closed as soon as JetFile::Open returns, and ReadTable is then called on
    // the returned file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto file = catalogue::jet::JetFile::Open(fd, path);
    ::close(fd);
    catalogue::jet::Table t = file->ReadTable(table);
    dao::detail::RowSet all;
    all.columns = std::move(t.columns);
    // Fills folded index for index with columns, one FoldCase of each column name.
    for (const auto& c : all.columns) all.folded.push_back(FoldCase(c));
    all.rows = std::move(t.rows);
    return all;
}

// The reference answer: SelectMatching applied to a table freshly read from disk. It never goes
// through the kept copy the database holds.
dao::detail::RowSet Filtered(const std::string& path, const Query& q) {
    return dao::detail::SelectMatching(WholeTable(path, q.table), q.table, q.field, q.text);
}

// The text is spliced between double quotes unescaped: {"Asanas", "name", "Tree"} gives select *
// from Asanas where name = "Tree". The quote-bearing query thus reaches the parser with the quote
// in it.
std::string Sql(const Query& q) { return "select * from " + q.table + " where " + q.field + " = \"" + q.text + "\""; }

class JetStorageTest : public CatalogueTest, public ::testing::WithParamInterface<CatalogueFormat> {
protected:
    // Builds in the fixture's dir_ with the default password, in the format of the current
    // parameter. A second build under the same name gives the path a new inode, as the rebuild
    // step below expects.
    std::string BuildJet(const std::string& manifest, const std::string& name = "REZozi.mdb") {
        const std::string path = (dir_ / name).string();
        catalogue::BuildCatalogue(manifest, path, catalogue::DefaultPassword, GetParam());
        return path;
    }
};

TEST_P(JetStorageTest, KeptTablesGiveTheRowsOfTheTableReadWhole) {
    const std::string path = BuildJet(Manifest(GetParam()));
    // Cleared before opening, so that tables kept by an earlier test cannot turn the first pass
    // into a kept one.
    dao::detail::ClearJetTableCache();
    auto db = Open(path);
    // Twice through: the first pass decodes and indexes each table, the second finds it kept.
    for (const char* pass : {"first", "kept"}) {
        for (const Query& q : Queries) {
            SCOPED_TRACE(std::string(pass) + ": " + Sql(q));
            // Recomputed from disk for every query and pass, so the kept table is always compared
            // with the file, never with itself.
            const dao::detail::RowSet want = Filtered(path, q);
            auto rs = db->OpenRecordset(Sql(q));
            // Column names must match in order as well as in content.
            EXPECT_EQ(rs->FieldNames(), want.columns);
            EXPECT_EQ(RowsOf(*rs), want.rows);
        }
    }
    // The cases the folding decides, spelled out: duplicates in stored order, no Null match.
    auto ids = [&](const std::string& text) {
        std::vector<std::string> out;
        auto rs = db->OpenRecordset("select * from Asanas where name = \"" + text + "\"");
        for (; !rs->Eof(); rs->MoveNext()) out.push_back(CStr(rs->Fields("AsanaID")));
        return out;
    };
    // "TREE" finds 1, 2 and 3 in stored order. It misses 4, whose trailing space counts, and 5,
    // whose name is Null.
    EXPECT_EQ(ids("TREE"), (std::vector<std::string>{"1", "2", "3"}));
    // The empty text matches only the empty name 6, never the Null name of 5.
    EXPECT_EQ(ids(""), (std::vector<std::string>{"6"}));
    // Folding covers ä/Ä and ü/Ü, so both spellings match.
    EXPECT_EQ(ids("bäume ÜBUNG"), (std::vector<std::string>{"7", "8"}));
    // ß is not folded to ss: "strasse" finds STRASSE (10) but not Straße (9).
    EXPECT_EQ(ids("strasse"), (std::vector<std::string>{"10"}));
    // A whole-table read of a kept table is the table, Nulls included.
    auto all = db->OpenRecordset("select * from Asanas");
    // Row 5 has a Null name, so this also checks that Nulls survive the kept copy.
    EXPECT_EQ(RowsOf(*all), WholeTable(path, "Asanas").rows);
}

TEST_P(JetStorageTest, ErrorsAreTheSameWhetherTheTableIsKeptOrNot) {
    const std::string path = BuildJet(Manifest(GetParam()));
    dao::detail::ClearJetTableCache();
    auto db = Open(path);
    // The second pass runs against the kept table and must give the same error numbers.
    for (const char* pass : {"first", "kept"}) {
        SCOPED_TRACE(pass);
        // Misspelt field name.
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Asanas where nmae = \"Tree\""); }),
                  err::TooFewParameters);
        // Misspelt table name.
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Asana where name = \"Tree\""); }),
                  err::InputTableNotFound);
        // A query with no match opens without error; the error comes only when MoveFirst finds no
        // row.
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Asanas where name = \"none\"")->MoveFirst(); }),
                  err::NoCurrentRecord);
        // Zero means no error was raised.
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Asanas where name = \"Tree\"")->MoveFirst(); }), 0);
    }
}

TEST_P(JetStorageTest, ADamagedSearchedTableFailsAtEveryQuery) {
    const std::string path = BuildJet(R"({"asanas": [{"name": "Quercus", "AsanaID": 1}]})");
    // The data page holding the name gets a row count past its end.
    std::string bytes = ReadFile(path);
    const bool jet4 = GetParam() == CatalogueFormat::Jet4;
    // Jet 3 stores the name as single-byte text. Jet 4 stores it as UTF-16LE, hence the 14-byte
    // search.
    std::size_t at = bytes.find("Quercus");
    if (at == std::string::npos) at = bytes.find(std::string("Q\0u\0e\0r\0c\0u\0s\0", 14));
    ASSERT_NE(at, std::string::npos);
    // Rounds down to the start of the page holding the name. For example, Jet 3 at offset 5000
    // gives 5000 / 2048 * 2048 = 4096.
    const std::size_t page = at / (jet4 ? 4096 : 2048) * (jet4 ? 4096 : 2048);
    // Both bytes of the page's row count become 0xFF, so the count of 65535 claims an offset table
    // far past the page's end.
    bytes[page + (jet4 ? 0x0C : 0x08)] = '\xFF';
    bytes[page + (jet4 ? 0x0D : 0x09)] = '\xFF';
    WriteFile(path, bytes);

    dao::detail::ClearJetTableCache();
    auto db = Open(path);
    // Two rounds show that the failure is not kept as an empty or partial table. Both the searched
    // and the whole-table read fail each time.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Asanas where name = \"Quercus\""); }),
                  err::UnrecognizedDatabaseFormat);
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Asanas"); }), err::UnrecognizedDatabaseFormat);
    }
}

TEST_P(JetStorageTest, ACatalogueChangedOnDiskIsReadAfresh) {
    const std::string path = BuildJet(R"({"asanas": [{"name": "Tree", "AsanaID": 1}]})");
    const std::string pine = BuildJet(R"({"asanas": [{"name": "Pine", "AsanaID": 2}]})", "pine.mdb");
    const std::string bigger = BuildJet(
        R"({"asanas": [{"name": "Oak", "AsanaID": 3}], "tables": {"More": [{"a": 1}, {"a": 2}]}})", "bigger.mdb");
    // Equal sizes make the first rewrite change neither inode nor size, leaving only the file time
    // to mark the change.
    ASSERT_EQ(std::filesystem::file_size(path), std::filesystem::file_size(pine));
    ASSERT_NE(std::filesystem::file_size(path), std::filesystem::file_size(bigger));

    auto idOf = [](const std::shared_ptr<dao::Database>& db, const std::string& name) {
        auto rs = db->OpenRecordset("select * from Asanas where name = \"" + name + "\"");
        // Gives "none" when no row matches.
        return rs->Eof() ? std::string("none") : CStr(rs->Fields("AsanaID"));
    };
    auto inode = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    // Copies another catalogue's bytes over the file. It then moves the modification time one
    // second past its old value and keeps the access time.
    auto rewriteInPlace = [&](const std::string& from) {
        struct stat before {};
        ::stat(path.c_str(), &before);
        WriteFile(path, ReadFile(from));  // same inode
        // File times move in ticks of the kernel's clock: make the change visible whatever the tick.
        const timespec times[2] = {{before.st_atim.tv_sec, before.st_atim.tv_nsec},
                                   {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };

    // One change to the file, and what must hold afterwards. sameInode says whether the path keeps
    // its inode; name and id are the row the new content must give.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool sameInode;
        std::string name, id;
    };
    const std::vector<Step> steps = {
        {"rewritten in place, same size", [&] { rewriteInPlace(pine); }, true, "Pine", "2"},
        {"rewritten in place, another size", [&] { rewriteInPlace(bigger); }, true, "Oak", "3"},
        {"replaced by a rebuild", [&] { BuildJet(R"({"asanas": [{"name": "Elm", "AsanaID": 4}]})"); }, false, "Elm",
         "4"},
    };
    // After each step the name from the step before must no longer be found.
    std::string before = "Tree";
    EXPECT_EQ(idOf(Open(path), before), "1");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const ino_t was = inode();
        s.change();
        EXPECT_EQ(inode() == was, s.sameInode);
        // A fresh Open after each change; the previous database is released when the loop
        // iteration ends.
        auto db = Open(path);
        EXPECT_EQ(idOf(db, s.name), s.id);
        EXPECT_EQ(idOf(db, before), "none");
        before = s.name;
    }
}

TEST_P(JetStorageTest, AnOpenDatabaseKeepsTheRowsOfTheFileItOpened) {
    const std::string path = BuildJet(R"({"asanas": [{"name": "Tree", "AsanaID": 1}]})");
    auto old = Open(path, false);
    // Lowercase "tree" finds "Tree" through case folding.
    EXPECT_FALSE(old->OpenRecordset("select * from Asanas where name = \"tree\"")->Eof());
    BuildJet(R"({"asanas": [{"name": "Pine", "AsanaID": 2}]})");
    auto fresh = Open(path, false);
    EXPECT_TRUE(fresh->OpenRecordset("select * from Asanas where name = \"tree\"")->Eof());
    EXPECT_FALSE(fresh->OpenRecordset("select * from Asanas where name = \"pine\"")->Eof());
    // The database opened before the rebuild still sees Tree and not Pine.
    EXPECT_FALSE(old->OpenRecordset("select * from Asanas where name = \"tree\"")->Eof());
    EXPECT_TRUE(old->OpenRecordset("select * from Asanas where name = \"pine\"")->Eof());
}

// Names the instances Jet3 and Jet4 in the test names.
INSTANTIATE_TEST_SUITE_P(Jet, JetStorageTest, ::testing::Values(CatalogueFormat::Jet3, CatalogueFormat::Jet4),
                         [](const auto& info) { return info.param == CatalogueFormat::Jet3 ? "Jet3" : "Jet4"; });

}  // namespace
}  // namespace calmora::testing
