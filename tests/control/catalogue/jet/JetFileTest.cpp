// The Jet reader against files written by real database software (tests/data/jet) and against files
// of the test builder, intact and damaged.
#include "Jet3Builder.h"
#include "catalogue/jet/JetFile.h"
#include "common/ErrorNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calmora {
// Readable values in failure messages.
void PrintTo(const Variant& v, std::ostream* os) {
    // gtest finds this printer by argument-dependent lookup, so it has to sit in Variant's own
    // namespace. Doubles get a trailing "#" so that 3 and 3.0 look different in a failure message.
    // Empty is printed apart from Null because the reader must keep the two apart.
    if (v.isNull())
        *os << "Null";
    else if (v.isEmpty())
        *os << "Empty";
    else if (v.isBool())
        *os << (v.asBool() ? "True" : "False");
    else if (v.isInteger())
        *os << v.asInteger();
    else if (v.isDouble())
        *os << v.asDouble() << "#";
    else
        *os << '"' << v.asString() << '"';
}
}  // namespace calmora

namespace calmora::catalogue::jet {
namespace {

namespace b = calmora::testing::jet3;

// This is the directory of the sample files, taken from the JET_TEST_DATA macro; every sample test
// and the damage tests that start from real files read from it.
const std::filesystem::path DataDir = JET_TEST_DATA;

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields nothing and
// the result is an empty vector, with no error raised.
std::vector<unsigned char> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens the sample by descriptor, the same way production code hands files to JetFile::Open, then
// closes its own descriptor right away. EXPECT_GE is non-fatal, so a missing sample still reaches
// Open and fails there.
std::shared_ptr<const JetFile> OpenSample(const std::string& name) {
    const std::string path = (DataDir / name).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto f = JetFile::Open(fd, path);
    ::close(fd);
    return f;
}

// Turns a throwing call into a comparable number: the RuntimeError's error number, or 0 when f
// returns normally. Any other exception type is not caught here and fails the test.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number();
    }
    return 0;
}

// Gives the brace lists in expectations a concrete type, std::vector<Variant>, so rows compare
// directly with Table::rows.
std::vector<Variant> Row(std::initializer_list<Variant> v) { return v; }

// ---- files written by Access and by other Jet writers ----------------------------------------

struct SampleCase {
    // This is a name under DataDir, read both as raw bytes and through OpenSample.
    const char* file;
    Version version;
    // These are the expected user tables, in the order TableNames returns them. The order is
    // compared exactly, not as a set.
    std::vector<std::string> tables;
    std::vector<const char*> accepted;  // passwords that open the file
    // Each of these strings must be rejected. They are near misses (case changes, one character
    // short or long, a trailing space, reversed), so together they show the match is exact and
    // case-sensitive.
    std::vector<const char*> refused;
};

TEST(JetSamples, VersionTablesAndPassword) {
    // Files without a password list any string as accepted, including "" and "x". The two
    // encrypted-but-unprotected samples show that page encryption alone does not make
    // PasswordMatches refuse. ucanaccess_password.mdb has no user tables at all.
    const std::vector<SampleCase> cases = {
        {"mdbreader_V1997_no-password.mdb",
         Version::Jet3,
         {"Table1", "Table2", "Table3", "Table4"},
         {"", "password", "anything at all"},
         {}},
        {"mdbreader_V2000_with-password.mdb",
         Version::Jet4,
         {"Table1"},
         {"password"},
         {"", "Password", "PASSWORD", "passwor", "password ", "password1", "Mira6tocaPQ"}},
        {"mdbreader_V2003_with-password.mdb", Version::Jet4, {"Table1"}, {"password"}, {"", "Password", "drowssap"}},
        {"ucanaccess_password.mdb", Version::Jet4, {}, {"ucanaccess"}, {"", "UCANACCESS", "ucanaccesS", "ucanacces"}},
        {"jackcess_overflowTestV2000.mdb", Version::Jet4, {"Table1"}, {"", "x"}, {}},
        {"jackcess_testUnicodeCompV2003.mdb", Version::Jet4, {"Table"}, {"", "x"}, {}},
        {"jackcessencrypt_db97-enc.mdb", Version::Jet3, {"Table1"}, {"", "x"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = ReadFile(DataDir / c.file);
        // IsJetHeader is checked on the raw bytes apart from Open, so a header test that passes
        // can be told apart from a full open that passes.
        EXPECT_TRUE(IsJetHeader(bytes));
        const auto f = OpenSample(c.file);
        EXPECT_EQ(f->version(), c.version);
        EXPECT_EQ(f->TableNames(), c.tables);
        for (const char* p : c.accepted) EXPECT_TRUE(f->PasswordMatches(p)) << p;
        for (const char* p : c.refused) EXPECT_FALSE(f->PasswordMatches(p)) << p;
    }
}

// Rows 3 and 5 were updated until they no longer fitted and were moved to other pages; the rows still
// come in their stored order. Every cell of row n that holds a value says "row<n>col<m>".
TEST(JetSamples, MovedRowsKeepTheirPlace) {
    // The same table in a Jet4 and a Jet3 file, so moved-row handling is checked for both page
    // layouts.
    for (const char* file : {"jackcess_overflowTestV2000.mdb", "jackcess_overflowTestV1997.mdb"}) {
        SCOPED_TRACE(file);
        const Table t = OpenSample(file)->ReadTable("Table1");
        EXPECT_EQ(t.columns, (std::vector<std::string>{"data1", "data3", "data4", "data5", "data6", "data7", "data8",
                                                       "data9", "data10"}));
        ASSERT_EQ(t.rows.size(), 7u);
        for (std::size_t n = 0; n < 7; ++n) {
            int cells = 0;
            for (const auto& v : t.rows[n]) {
                // Null cells are skipped. Every other cell must start with "row<n>col", with n
                // 1-based, so rows[2] has to carry row 3's text even though that row was moved to
                // another page.
                if (v.isNull()) continue;
                ++cells;
                // rfind(prefix, 0) == 0 is a starts-with test: the search may only match at
                // position 0.
                EXPECT_EQ(v.asString().rfind("row" + std::to_string(n + 1) + "col", 0), 0u) << v.asString();
            }
            // This requires at least one value per row, so a row read back as all Nulls cannot
            // pass the prefix check without being checked.
            EXPECT_GT(cells, 0);
        }
    }
}

TEST(JetSamples, DeletedRowsAreSkipped) {
    const Table t = OpenSample("jackcess_delTestV1997.mdb")->ReadTable("Table");
    EXPECT_EQ(t.columns, (std::vector<std::string>{"a", "b"}));
    // Only the two live rows come back, in stored order. Deleted rows leave no empty or Null row
    // behind.
    EXPECT_EQ(t.rows, (std::vector<std::vector<Variant>>{Row({"z", "y"}), Row({"v", "u"})}));
}

TEST(JetSamples, CompressedUnicodeText) {
    // The lookup uses "table" but the result's name is "Table", so lookup ignores case and returns
    // the stored spelling.
    const Table t = OpenSample("jackcess_testUnicodeCompV2003.mdb")->ReadTable("table");
    EXPECT_EQ(t.name, "Table");
    // ASSERT rather than EXPECT, because the loop below indexes seven rows. Extra rows in the file
    // are allowed.
    ASSERT_GE(t.rows.size(), 7u);
    const std::vector<std::string> expected = {"only ascii chars",
                                               "\xC3\xA4\xC3\xA4kk\xC3\xB6si\xC3\xA4",
                                               "Мир",
                                               "\xCF\xB0\xCE\xB1\xE1\xBD\xB6 \xCF\x84\xE1\xBD\xB9\xCF\x84' "
                                               "\xE1\xBC\x90\xCE\xB3\xE1\xBD\xBC \xCE\x9A\xE1\xBD\xBB\xCF\xB0"
                                               "\xCE\xBB\xCF\x89\xCF\x80\xCE\xB1",
                                               "漢字仮名交じり文",
                                               "3L9\x1D"
                                               "52\x02_AB(\xC2\xA5\x05!!V",
                                               "\xC3\xBCmlaut"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The first column numbers the rows 1 to 7 and comes back as a 64-bit integer Variant.
        EXPECT_EQ(t.rows[i][0], Variant(std::int64_t(i + 1)));
        EXPECT_EQ(t.rows[i][1], Variant(expected[i]));
    }
}

TEST(JetSamples, EncryptedJet3Pages) {
    const Table t = OpenSample("jackcessencrypt_db97-enc.mdb")->ReadTable("Table1");
    EXPECT_EQ(t.columns, (std::vector<std::string>{"ID", "col1", "col2"}));
    // The integers here become integer Variants, so ID and col2 must decode as integers, not
    // doubles, after page decryption.
    EXPECT_EQ(t.rows, (std::vector<std::vector<Variant>>{Row({1, "hello", 0}), Row({2, "world", 42})}));
}

TEST(JetSamples, ValueTypes) {
    const Table t = OpenSample("mdbreader_V1997_no-password.mdb")->ReadTable("Table1");
    EXPECT_EQ(t.columns, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H", "I"}));
    ASSERT_EQ(t.rows.size(), 2u);
    // Text, Text, Byte, Integer, Long, Double, Date (day number: 21 Sep 1974), Currency, Yes/No
    EXPECT_EQ(t.rows[1], Row({"abcdefg", "hijklmnop", 2, 222, 333333333, 444.555, 27293.0, 3.5, true}));
    // Row 0's Yes/No column reads as false, not Null: a cleared flag is still a value.
    EXPECT_EQ(t.rows[0][8], Variant(false));
}

// Every text cell agrees with what mdbtools' mdb-export prints (rows compared as sets, because
// mdb-export returns moved rows where they now lie).
TEST(JetSamples, TextAgreesWithMdbExport) {
    // The comparison needs an external mdb-export binary, so without one the test is skipped
    // instead of failing.
    if (std::system("mdb-export --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "mdb-export not installed";
    // Every .mdb in the data directory is compared, so a new sample file is covered without
    // changing this test.
    for (const auto& entry : std::filesystem::directory_iterator(DataDir)) {
        if (entry.path().extension() != ".mdb") continue;
        const auto f = OpenSample(entry.path().filename().string());
        for (const auto& name : f->TableNames()) {
            SCOPED_TRACE(entry.path().filename().string() + " " + name);
            const Table t = f->ReadTable(name);
            std::vector<std::vector<std::string>> ours;
            for (const auto& r : t.rows) {
                std::vector<std::string> cells;
                // Our cells are rendered the way the mdb-export options below print them: text as
                // is, Null as "@NULL@", and every other type as "" (blanked on both sides further
                // down).
                for (const auto& v : r) cells.push_back(v.isString() ? v.asString() : v.isNull() ? "@NULL@" : "");
                ours.push_back(cells);
            }
            // -H drops the header line, -Q leaves text unquoted, and -0, -d and -R set the Null,
            // column and row markers. Multi-character markers let the output be split exactly, as
            // long as no cell contains them.
            const std::string cmd = "mdb-export -H -Q -0 @NULL@ -d @COL@ -R @ROW@ '" + entry.path().string() + "' '" +
                                    name + "' 2>/dev/null";
            FILE* pipe = ::popen(cmd.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            std::string out;
            char buf[4096];
            // Reads until fread returns 0, which happens at end of stream or on error. pclose then
            // reaps the child.
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
            ::pclose(pipe);
            std::vector<std::vector<std::string>> theirs;
            std::size_t at = 0;
            // Splits on "@ROW@" (5 characters, hence +5). A trailing marker ends the loop without
            // adding an empty row. For example, "a@COL@b@ROW@c@ROW@" gives {a,b} and {c}.
            while (at < out.size()) {
                const std::size_t end = out.find("@ROW@", at);
                const std::string line = out.substr(at, end - at);
                at = end == std::string::npos ? out.size() : end + 5;
                std::vector<std::string> cells;
                std::size_t c = 0;
                // The last cell runs to the end of the line, so an empty line still yields one
                // empty cell; a row is never empty.
                while (true) {
                    const std::size_t e = line.find("@COL@", c);
                    cells.push_back(line.substr(c, e - c));
                    if (e == std::string::npos) break;
                    c = e + 5;
                }
                theirs.push_back(cells);
            }
            // Sizes are asserted first, so the per-cell loop below cannot index past either side.
            ASSERT_EQ(ours.size(), theirs.size());
            for (std::size_t r = 0; r < ours.size(); ++r) {
                ASSERT_EQ(theirs[r].size(), ours[r].size());
                for (std::size_t c = 0; c < ours[r].size(); ++c) {
                    // mdb-export prints numbers, dates and flags in its own format. Where our cell
                    // is neither text nor Null, the matching cell of its output is blanked so only
                    // text and Null are compared.
                    if (!t.rows[r][c].isString() && !t.rows[r][c].isNull()) theirs[r][c] = "";
                }
            }
            // Both sides are sorted before comparing. This makes the comparison a multiset one,
            // since mdb-export lists moved rows at their new place.
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
            EXPECT_EQ(ours, theirs);
        }
    }
}

TEST(JetSamples, MissingAndSystemTablesAre3078) {
    const auto f = OpenSample("mdbreader_V1997_no-password.mdb");
    // A differently cased name finds the table and reports its stored spelling.
    EXPECT_EQ(f->ReadTable("TABLE4").name, "Table4");
    EXPECT_EQ(ErrorOf([&] { f->ReadTable("Table5"); }), err::InputTableNotFound);
    // System tables are not readable by name, even though the catalogue itself is one.
    EXPECT_EQ(ErrorOf([&] { f->ReadTable("MSysObjects"); }), err::InputTableNotFound);
    EXPECT_EQ(ErrorOf([&] { f->ReadTable(""); }), err::InputTableNotFound);
}

// ---- files of the test builder ----------------------------------------------------------------

std::vector<b::TableSpec> SmallCatalogue() {
    const std::string page(1500, 'p');
    std::string chain;
    // Builds 7990 bytes: 10 lines of 7 bytes, 90 of 8 and 800 of 9. This is the memo that is
    // chained across several long-value pages.
    for (int i = 0; i < 900; ++i) chain += "line " + std::to_string(i) + "\n";
    // Asanas row 3 sets "" beside Null in the same columns, so the two must come back distinct.
    // Audio_Asana1 holds the range ends of Int (-32768, 32767) and Byte (0, 255), plus a
    // four-decimal Money value. Long rows pushes row lengths around the 256-byte mark.
    return {
        {"Asanas",
         {{"name", b::Text}, {"AsanaID", b::Long}, {"Disp_Type", b::Text}, {"VideoName", b::Text}, {"Notes", b::Memo}},
         {Row({"Tadasana", 1, "Video", "tada.mpg", "short"}), Row({"Padmâsana €", 2, "Photo", Null{}, page}),
          Row({"", 3, Null{}, "", chain}), Row({Null{}, Null{}, "Video", "x.mpg", Null{}})}},
        {"Audio_Asana1",
         {{"Filename", b::Text},
          {"Action", b::Text},
          {"StartPos", b::Int},
          {"EndPos", b::Int},
          {"Filelen", b::Double},
          {"Done", b::Bool},
          {"Small", b::Byte},
          {"Price", b::Money},
          {"When", b::Date}},
         {Row({"intro", "stand", 0, 120, 1.5, true, 255, 12.3456, 36526.5}),
          Row({"mt", "breathe", -32768, 32767, -0.25, false, 0, -1.0, 0.0})}},
        {"Empty", {{"a", b::Text}}, {}},
        // Rows past 256 bytes carry a jump table, one with a last entry that names no column.
        {"Long rows",
         {{"a", b::Text}, {"b", b::Text}, {"c", b::Long}, {"d", b::Text}, {"e", b::Text}},
         {Row({std::string(250, 'a'), std::string(250, 'b'), 1, std::string(250, 'd'), "e"}),
          Row({std::string(10, 'a'), Null{}, 2, std::string(238, 'd'), std::string(2, 'e')}),  // data ends at 255
          Row({std::string(255, 'a'), std::string(255, 'b'), 3, std::string(255, 'd'), std::string(255, 'e')}),
          Row({"", "", 4, std::string(500, 'd'), std::string(239, 'e')})}},
    };
}

TEST(JetBuilt, ValuesNullsAndLongValues) {
    // The same catalogue is built with referenceMaps off and on, and both builds must read back
    // identically.
    for (bool referenceMaps : {false, true}) {
        SCOPED_TRACE(referenceMaps);
        const auto specs = SmallCatalogue();
        const auto built = b::Build(specs, {.password = "", .databaseKey = 0, .referenceMaps = referenceMaps});
        const auto f = JetFile::OpenBytes(built.bytes, "small.mdb");
        // Table names come back in the order the specs were built, and MSysObjects is left out.
        EXPECT_EQ(f->TableNames(), (std::vector<std::string>{"Asanas", "Audio_Asana1", "Empty", "Long rows"}));
        for (const auto& want : specs) {
            const Table t = f->ReadTable(want.name);
            ASSERT_EQ(t.columns.size(), want.columns.size());
            for (std::size_t c = 0; c < t.columns.size(); ++c) EXPECT_EQ(t.columns[c], want.columns[c].name);
            EXPECT_EQ(t.rows, want.rows) << want.name;  // "" and Null stay apart; all memo forms
        }
    }
}

TEST(JetBuilt, Jet3PasswordAndEncryption) {
    // A Jet3 build with a password and a nonzero database key, so reading it needs the key-based
    // page decryption as well as the password check.
    const auto built = b::Build(SmallCatalogue(), {.password = "Mira6tocaPQ", .databaseKey = 0x12345678});
    const auto f = JetFile::OpenBytes(built.bytes, "locked.mdb");
    EXPECT_TRUE(f->PasswordMatches("Mira6tocaPQ"));
    // The wrong passwords differ from the right one only by case, one missing character or one
    // extra character.
    for (const char* wrong : {"", "mira6tocapq", "MIRA6TOCAPQ", "Mira6tocaP", "Mira6tocaPQ!"}) {
        EXPECT_FALSE(f->PasswordMatches(wrong)) << wrong;
    }
    EXPECT_EQ(f->ReadTable("audio_asana1").rows.size(), 2u);
    // A non-ASCII text value survives encryption and decoding unchanged.
    EXPECT_EQ(f->ReadTable("Asanas").rows[1][0], Variant("Padmâsana €"));
}

// The per-process cache is keyed by the file's identity: a changed file is read again.
TEST(JetBuilt, OpenByDescriptorSeesChanges) {
    // The cache is cleared so that entries left by earlier tests cannot answer for this path.
    ClearCache();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("jet-open-" + std::to_string(::getpid()) + ".mdb")).string();
    auto write = [&](const std::vector<b::TableSpec>& specs) {
        const auto bytes = b::Build(specs).bytes;
        // The same path is truncated and rewritten, so only the file's content and identity
        // change, never its name.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    auto open = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto f = JetFile::Open(fd, path);
        ::close(fd);  // the reader keeps its own descriptor
        return f;
    };
    write({{"One", {{"a", b::Text}}, {Row({"1"})}}});
    // The reader of the first content is kept alive while the file is rewritten below.
    const auto first = open();
    EXPECT_EQ(open()->TableNames(), (std::vector<std::string>{"One"}));
    write({{"Two", {{"a", b::Text}}, {Row({"2"})}}, {"One", {{"a", b::Text}}, {}}});
    // The new content is seen, with names in the new build order.
    EXPECT_EQ(open()->TableNames(), (std::vector<std::string>{"Two", "One"}));
    std::filesystem::remove(path);

    // A directory can be opened read-only, so the descriptor is valid but names no readable file.
    // That must fail with CannotOpenFile, not 3343.
    const int dir = ::open(DataDir.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(ErrorOf([&] { JetFile::Open(dir, DataDir.string()); }), err::CannotOpenFile);
    ::close(dir);
}

TEST(JetFiles, NotJetIs3343) {
    const std::vector<std::pair<const char*, std::vector<unsigned char>>> cases = {
        {"empty", {}},
        {"text", std::vector<unsigned char>(5000, 'a')},
        {"SQLite",
         [] {
             std::vector<unsigned char> v(8192, 0);
             // Copies 16 bytes: the 15 characters plus the literal's terminating NUL.
             std::memcpy(v.data(), "SQLite format 3", 16);
             return v;
         }()},
        {"Access 2007 (ACE)",
         [] {
             // A real Jet4 file with one header byte changed must be refused like any other
             // non-Jet input.
             auto v = ReadFile(DataDir / "mdbreader_V2003_with-password.mdb");
             v[0x14] = 2;
             return v;
         }()},
        {"header only",
         [] {
             auto v = ReadFile(DataDir / "mdbreader_V1997_no-password.mdb");
             // The file keeps only its first 2048 bytes, so its header is intact but the pages
             // after it are gone.
             v.resize(2048);
             return v;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { JetFile::OpenBytes(c.second, c.first); }), err::UnrecognizedDatabaseFormat) << c.first;
    }
}

// Damage at the places a reader trusts: every case ends in 3343, whether at open or at the table read.
TEST(JetFiles, DamagedFilesAre3343) {
    const auto built = b::Build(SmallCatalogue());
    const b::Placed sys = built.tables.at("MSysObjects");
    const b::Placed asanas = built.tables.at("Asanas");
    const b::Placed cues = built.tables.at("Audio_Asana1");
    // Returns a pointer to the given offset within a page, counting pages of b::PageSize bytes
    // from the start of the file.
    auto at = [](std::vector<unsigned char>& v, std::uint32_t page, std::size_t offset) -> unsigned char* {
        return &v[page * b::PageSize + offset];
    };
    auto put16 = [](unsigned char* p, std::uint32_t x) { b::detail::Put16(p, x); };
    auto put32 = [](unsigned char* p, std::uint32_t x) { b::detail::Put32(p, x); };
    // Reads the little-endian 16-bit slot entry of a row, stored at page offset 10 + 2 * row. This
    // is the row's offset within the page, which the damage cases below edit through.
    auto slot = [&](std::vector<unsigned char>& v, std::uint32_t page, std::size_t row) {
        unsigned char* s = at(v, page, 10 + 2 * row);
        return static_cast<std::size_t>(s[0] | (s[1] << 8));
    };
    using Damage = std::function<void(std::vector<unsigned char>&)>;
    // Each case changes one field the reader follows: file length, catalogue definition, table
    // definition, usage map, slot table, row layout, memo header or chain, and moved-row pointer.
    const std::vector<std::pair<const char*, Damage>> cases = {
        {"cut in the middle", [](auto& v) { v.resize(v.size() / 2); }},
        {"cut to three pages", [](auto& v) { v.resize(3 * b::PageSize); }},
        {"cut inside a page", [](auto& v) { v.resize(v.size() - 100); }},
        {"catalogue definition not a definition", [&](auto& v) { *at(v, 2, 0) = 0x01; }},
        {"catalogue definition continues forever", [&](auto& v) { put32(at(v, 2, 4), 2); }},
        {"catalogue definition continues past the end", [&](auto& v) { put32(at(v, 2, 4), 0xFFFFFF); }},
        {"huge column count", [&](auto& v) { put16(at(v, asanas.tdef, 25), 0xFFFF); }},
        {"huge index count", [&](auto& v) { put32(at(v, asanas.tdef, 31), 0xFFFFFFFF); }},
        {"table definition page past the end",
         [&](auto& v) {
             // the Id of Asanas in the catalogue's third row (fixed column at row offset 1)
             const std::size_t row = slot(v, sys.dataPages[0], 2);
             // Points the Asanas catalogue entry at a page number far beyond the end of the file.
             put32(at(v, sys.dataPages[0], row + 1), 0x00FFFFFF);
         }},
        {"table definition at page 0",
         [&](auto& v) { put32(at(v, sys.dataPages[0], slot(v, sys.dataPages[0], 2) + 1), 0); }},
        {"usage map page past the end", [&](auto& v) { put32(at(v, asanas.tdef, 35), 0xFFFFFF00); }},
        {"usage map row past the slots", [&](auto& v) { *at(v, asanas.tdef, 35) = 0xFF; }},
        {"usage map of unknown type", [&](auto& v) { *at(v, asanas.mapPage, slot(v, asanas.mapPage, 1)) = 7; }},
        {"usage map start past the end",
         [&](auto& v) { put32(at(v, asanas.mapPage, slot(v, asanas.mapPage, 1) + 1), 0xFFFFFFF0); }},
        {"huge slot count", [&](auto& v) { put16(at(v, asanas.dataPages[0], 8), 0xFFFF); }},
        {"slot past the page", [&](auto& v) { put16(at(v, asanas.dataPages[0], 10), 0x1FFF); }},
        {"slot inside the slot table", [&](auto& v) { put16(at(v, asanas.dataPages[0], 12), 4); }},
        {"row claims 255 columns", [&](auto& v) { *at(v, cues.dataPages[0], slot(v, cues.dataPages[0], 0)) = 0xFF; }},
        {"row claims many variable columns",
         [&](auto& v) {
             const std::size_t end = b::PageSize;            // row 0 runs to the end of the page
             *at(v, cues.dataPages[0], end - 2 - 1) = 0xF0;  // variable count sits before the 2-byte mask
         }},
        {"variable offsets out of order",
         [&](auto& v) {
             const std::size_t end = b::PageSize;
             *at(v, cues.dataPages[0], end - 2 - 2) = 0xFE;  // first variable column's start
         }},
        {"memo longer than the file",
         [&](auto& v) {
             // Asanas row 1 holds a one-page memo: its 12-byte field is the last variable column.
             const std::size_t row = slot(v, asanas.dataPages[0], 1);
             // Row 1 ends where row 0 starts, so row 0's slot gives row 1's end. The offsets of
             // row 1's variable columns are counted back from that end.
             const std::size_t end = slot(v, asanas.dataPages[0], 0);
             const std::size_t memoAt = row + *at(v, asanas.dataPages[0], end - 6);  // 4th variable column
             // Writes a length of 0x3FFFFFFF (1073741823 bytes) with the flag bits, far more than
             // the file can hold.
             put32(at(v, asanas.dataPages[0], memoAt), 0x40000000 | 0x3FFFFFFF);
         }},
        {"memo on a page past the end",
         [&](auto& v) {
             const std::size_t row = slot(v, asanas.dataPages[0], 1);
             const std::size_t end = slot(v, asanas.dataPages[0], 0);
             const std::size_t memoAt = row + *at(v, asanas.dataPages[0], end - 6);  // 4th variable column
             // The memo's page pointer sits 4 bytes into its field. Here it names a page past the
             // end of the file.
             put32(at(v, asanas.dataPages[0], memoAt + 4), 0xFFFFFF00);
         }},
        {"memo chain broken",
         [&](auto& v) {
             // the chain is written last link first: the last long-value page holds the first link
             const std::uint32_t page = asanas.longValuePages.back();
             // The first link's leading 4 bytes are its pointer to the next link. Zeroing it sends
             // the chain to row 0 of page 0.
             put32(at(v, page, slot(v, page, 0)), 0);
         }},
        {"memo chain loops back to its first link",
         [&](auto& v) {
             const std::uint32_t page = asanas.longValuePages.back();
             // page << 8 encodes row 0 of the same page, so the first link names itself as its
             // successor.
             put32(at(v, page, slot(v, page, 0)), page << 8);
         }},
        {"moved-row pointer to itself",
         [&](auto& v) {
             const std::uint32_t page = cues.dataPages[0];
             const std::size_t row = slot(v, page, 0);
             // The slot gets the 0x4000 flag that marks the row as moved. The row's first 4 bytes
             // then point to row 0 of this same page, which is the row itself.
             put16(at(v, page, 10), static_cast<std::uint32_t>(row | 0x4000));
             put32(at(v, page, row), page << 8);
         }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        // Each case damages a fresh copy, so one case's damage cannot carry into the next.
        auto bytes = built.bytes;
        damage(bytes);
        // Open and every table read share one ErrorOf, so damage may be caught at either point.
        const int number = ErrorOf([&] {
            const auto f = JetFile::OpenBytes(bytes, "damaged.mdb");
            for (const auto& name : f->TableNames()) f->ReadTable(name);
        });
        EXPECT_EQ(number, err::UnrecognizedDatabaseFormat);
    }
}

// The message quotes the path as given, once, and says what is wrong.
TEST(JetFiles, DamageIsNamed) {
    const auto built = b::Build(SmallCatalogue());
    const std::uint32_t firstLink = built.tables.at("Asanas").longValuePages.back();
    const std::vector<std::pair<std::function<void(std::vector<unsigned char>&)>, std::string>> cases = {
        {[](auto& v) { v.resize(v.size() - 100); }, "it is cut short ("},
        {[](auto& v) { v.resize(b::PageSize * 2); }, "it is cut short before its system catalogue"},
        {[&](auto& v) {
             // Reads slot 0 of the chain's first link, so that its pointer can be overwritten with
             // one back to itself.
             const std::size_t s = v[firstLink * b::PageSize + 10] | (v[firstLink * b::PageSize + 11] << 8);
             b::detail::Put32(&v[firstLink * b::PageSize + s], firstLink << 8);
         },
         "a long value's chain loops back to row 0 of page " + std::to_string(firstLink)},
    };
    for (const auto& [damage, named] : cases) {
        auto bytes = built.bytes;
        damage(bytes);
        std::string text;
        try {
            const auto f = JetFile::OpenBytes(bytes, "'cut.mdb'");
            for (const auto& name : f->TableNames()) f->ReadTable(name);
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), err::UnrecognizedDatabaseFormat);
            text = e.description();
        }
        // If nothing is thrown, text stays empty and both checks fail.
        EXPECT_EQ(text.rfind("Unrecognized database format 'cut.mdb': ", 0), 0u) << text;
        EXPECT_NE(text.find(named), std::string::npos) << text;
    }
}

// One allowance for all reads of an open file: a long value named by several rows, and a table named
// by several catalogue entries, are decoded until the file's allowance (3 times its size and 16 MiB)
// is spent, then the read fails.
TEST(JetFiles, ValuesNamedManyTimesDrawOnOneAllowance) {
    // The memo is 900000 bytes; its own comment puts it at a chain of 600 long-value pages.
    const std::string big(900000, 'm');  // a chain of 600 long-value pages
    std::vector<std::vector<Variant>> rows = {Row({big})};
    // Each of the five short rows carries a findable marker. The 12 bytes just before a marker are
    // that inline memo's header.
    for (int i = 0; i < 5; ++i) rows.push_back(Row({"SHARED-" + std::to_string(i) + std::string(20, 'x')}));
    auto built = b::Build({{"Big", {{"Notes", b::Memo}}, rows}, {"Alias", {{"a", b::Text}}, {}}});
    auto& v = built.bytes;
    // The other rows' inline memos become the first row's header: the same chain, five more times.
    std::vector<unsigned char> header(12, 0);
    // The new header gives the big memo's length and a pointer to row 0 of its first link page.
    // Each marker row then decodes the same 900000-byte chain.
    b::detail::Put32(&header[0], static_cast<std::uint32_t>(big.size()));
    b::detail::Put32(&header[4], built.tables.at("Big").longValuePages.back() << 8);
    for (int i = 0; i < 5; ++i) {
        const std::string marker = "SHARED-" + std::to_string(i);
        const auto at = std::search(v.begin(), v.end(), marker.begin(), marker.end());
        ASSERT_NE(at, v.end());
        // The bytes are found by searching the whole file for the marker, so this relies on the
        // marker text appearing nowhere else.
        std::copy(header.begin(), header.end(), at - 12);
    }
    // The catalogue's row of Alias (the fourth) names Big's definition.
    const std::uint32_t sys = built.tables.at("MSysObjects").dataPages[0];
    // Reads the slot of catalogue row index 3, the fourth row, which is Alias's entry.
    const std::size_t aliasRow = v[sys * b::PageSize + 10 + 2 * 3] | (v[sys * b::PageSize + 11 + 2 * 3] << 8);
    // Writes Big's definition page at row offset 1, the same field that the "table definition page
    // past the end" case edits. Alias then reads as a second copy of Big.
    b::detail::Put32(&v[sys * b::PageSize + aliasRow + 1], built.tables.at("Big").tdef);

    const auto f = JetFile::OpenBytes(v, "'shared.mdb'");
    // The first read of all six chains must fit within the file's allowance.
    const Table once = f->ReadTable("Big");  // 6 x 900 kB: within 3 x 1.2 MB and 16 MiB
    ASSERT_EQ(once.rows.size(), 6u);
    EXPECT_EQ(once.rows[5][0], Variant(big));
    try {
        // Reading the same chains again through Alias draws on the allowance that Big's read
        // already used, so it must fail with 3343.
        f->ReadTable("Alias");
        ADD_FAILURE() << "the second read of the same values should overdraw the file's allowance";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::UnrecognizedDatabaseFormat);
        EXPECT_NE(e.description().find("decode to more than 3 times its size"), std::string::npos) << e.description();
    }
    // A second OpenBytes of the same bytes starts with a full allowance, so Alias reads all six
    // rows.
    EXPECT_EQ(JetFile::OpenBytes(v, "'again.mdb'")->ReadTable("Alias").rows.size(), 6u)
        << "a new open, a new allowance";
}

// Random byte changes never crash, hang or leak past 3343 (the fuzz target does this at length).
TEST(JetFiles, RandomDamageStaysContained) {
    std::vector<std::vector<unsigned char>> originals = {ReadFile(DataDir / "jackcess_delTestV1997.mdb"),
                                                         ReadFile(DataDir / "jackcess_overflowTestV2000.mdb"),
                                                         b::Build(SmallCatalogue()).bytes};
    std::uint64_t seed = 12345;
    // A 64-bit linear congruential generator with a fixed seed, so every run damages the same
    // bytes. Only the high bits (>> 33) are used.
    auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL, seed >> 33; };
    for (int round = 0; round < 600; ++round) {
        // Rounds cycle through the three originals, 200 rounds each.
        auto bytes = originals[static_cast<std::size_t>(round) % originals.size()];
        // Four random bytes are overwritten per round. bytes.size() is never zero, since every
        // original has content.
        for (int k = 0; k < 4; ++k) bytes[next() % bytes.size()] = static_cast<unsigned char>(next());
        const int number = ErrorOf([&] {
            const auto f = JetFile::OpenBytes(bytes, "random.mdb");
            f->PasswordMatches("x");
            for (const auto& name : f->TableNames()) f->ReadTable(name);
        });
        // Any outcome other than a clean read or 3343 fails. A crash or hang ends the test run
        // itself.
        EXPECT_TRUE(number == 0 || number == err::UnrecognizedDatabaseFormat) << number;
    }
}

}  // namespace
}  // namespace calmora::catalogue::jet
