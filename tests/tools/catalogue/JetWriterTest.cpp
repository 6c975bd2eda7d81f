// Jet files written by the catalogue tool, read back with mdbtools' programs as an independent reader.
#include "CatalogueFixture.h"
#include "jet/JetWriter.h"

#include <mdbtools.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace calmora::testing {
namespace {

using catalogue::CatalogueFormat;
using catalogue::TableData;
using catalogue::jet::JetVersion;

// Wraps a path or table name in single quotes for the shell commands below.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Splits output on newlines. A final newline adds no empty element, so "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Concatenates n copies of s; n of 0 gives "".
std::string Repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A table read through mdbtools' library, which (unlike its programs) tells Null from empty text.
std::vector<std::vector<std::optional<std::string>>> ReadRows(const std::string& path, const std::string& table) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    // On failure it records a test failure and returns no rows, so the comparison in the caller
    // then fails as well.
    MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb) {
        ADD_FAILURE() << "mdbtools cannot open " << path;
        return rows;
    }
    std::string name = table;
    // The table name is copied into a mutable string because it is passed as a char* through
    // data().
    if (MdbTableDef* t = mdb_read_table_by_name(mdb, name.data(), MDB_TABLE)) {
        mdb_read_columns(t);
        mdb_rewind_table(t);
        // One buffer of MDB_BIND_SIZE per column, bound by 1-based column number. After each fetch
        // the buffers hold the row's values as text.
        std::vector<std::vector<char>> values(t->num_cols, std::vector<char>(MDB_BIND_SIZE));
        for (unsigned i = 0; i < t->num_cols; ++i)
            mdb_bind_column(t, static_cast<int>(i + 1), values[i].data(), nullptr);
        std::vector<MdbField> fields(t->num_cols);
        while (mdb_fetch_row(t)) {
            int start = 0;
            std::size_t size = 0;
            // mdb_fetch_row has already advanced cur_row, so the row just read is cur_row - 1.
            // Cracking that row fills is_null per field, which the bound text buffers cannot show.
            mdb_find_row(mdb, static_cast<int>(t->cur_row - 1), &start, &size);
            mdb_crack_row(t, start & 0x1FFF, size, fields.data());
            auto& row = rows.emplace_back();
            for (unsigned i = 0; i < t->num_cols; ++i)
                row.push_back(fields[i].is_null ? std::nullopt : std::optional<std::string>(values[i].data()));
        }
        mdb_free_tabledef(t);
    } else {
        ADD_FAILURE() << "mdbtools finds no table " << table;
    }
    mdb_close(mdb);
    return rows;
}

// Every TEST_P below runs once for Jet 3 and once for Jet 4, as set up by the instantiation
// further down.
class JetFile : public CatalogueTest, public ::testing::WithParamInterface<JetVersion> {
protected:
    bool Jet4() const { return GetParam() == JetVersion::Jet4; }
    CatalogueFormat Format() const { return Jet4() ? CatalogueFormat::Jet4 : CatalogueFormat::Jet3; }

    // Always writes the same file name in dir_, so each call within one test replaces the previous
    // file.
    std::string Write(const std::vector<TableData>& tables, const std::string& password = "Mira6tocaPQ") {
        const std::string path = (dir_ / "REZozi.mdb").string();
        catalogue::jet::WriteJet(tables, path, GetParam(), password);
        return path;
    }

    // A table's rows as mdbtools exports them: "|" between fields, text unquoted, Null as <null>.
    static std::vector<std::string> Export(const std::string& path, const std::string& table) {
        // -d sets the field separator, -Q drops quotes around text and -0 sets the text printed
        // for Null. With 2>&1 any error message shows up in the lines and in the failure output.
        const ShellRun r = Shell("mdb-export -d '|' -Q -0 '<null>' " + Q(path) + " " + Q(table) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        return Lines(r.out);
    }
    // With -1, mdb-tables prints one table name per line in the catalogue's order.
    static std::vector<std::string> TableNames(const std::string& path) {
        const ShellRun r = Shell("mdb-tables -1 " + Q(path) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        return Lines(r.out);
    }
    // The exit status is not checked here; callers search the output for tab-separated column
    // definitions.
    static std::string Schema(const std::string& path) { return Shell("mdb-schema " + Q(path) + " 2>&1").out; }
};

// Three asanas: a video with three cues, a photo asana whose VideoName is null, and a video with
// an empty cue list. Cue and photo tables are named after AsanaID, so this gives Audio_Asana12,
// Photo_Asana3 and Audio_Asana5.
const std::string WorkedManifest = R"({"asanas": [
  {"name": "Tree", "AsanaID": 12, "Disp_Type": "Video", "VideoName": "tree.mpg",
   "cues": [{"Filename": "intro", "Action": "stand", "StartPos": 0, "EndPos": 120, "Filelen": 3.25},
            {"Filename": "mt", "Action": "breathe", "StartPos": 121, "EndPos": 400, "Filelen": 12},
            {"Filename": "out", "Action": "relax", "StartPos": 401, "EndPos": 32767, "Filelen": 0.5}]},
  {"name": "Sun salutation", "AsanaID": 3, "Disp_Type": "Photo", "VideoName": null,
   "photos": [{"Mp2name": "s1", "ImageName": "sun1.jpg"}, {"Mp2name": "s2", "ImageName": "sun2.bmp"}]},
  {"name": "Rest", "AsanaID": 5, "Disp_Type": "Video", "VideoName": "rest.mpg", "cues": []}]})";

TEST_P(JetFile, WorkedCatalogueReadsBackWithMdbtools) {
    const std::string path = (dir_ / "REZozi.mdb").string();
    catalogue::BuildCatalogue(WorkedManifest, path, catalogue::DefaultPassword, Format());

    EXPECT_EQ(Shell("mdb-ver " + Q(path)).out, Jet4() ? "JET4\n" : "JET3\n");
    // The expected order shows each asana's own table following the Asanas table in manifest
    // order. Rest's empty cue list still makes a table, whose export below is its header alone.
    EXPECT_EQ(TableNames(path), (std::vector<std::string>{"Asanas", "Audio_Asana12", "Photo_Asana3", "Audio_Asana5"}));
    // Sun salutation's null VideoName has to come back as Null, shown here as <null>.
    EXPECT_EQ(Export(path, "Asanas"),
              (std::vector<std::string>{"name|AsanaID|Disp_Type|VideoName", "Tree|12|Video|tree.mpg",
                                        "Sun salutation|3|Photo|<null>", "Rest|5|Video|rest.mpg"}));
    EXPECT_EQ(Export(path, "Audio_Asana5"), (std::vector<std::string>{"Filename|Action|StartPos|EndPos|Filelen"}));
    EXPECT_EQ(Export(path, "Audio_Asana12"),
              (std::vector<std::string>{"Filename|Action|StartPos|EndPos|Filelen", "intro|stand|0|120|3.25",
                                        "mt|breathe|121|400|12", "out|relax|401|32767|0.5"}));
    EXPECT_EQ(Export(path, "Photo_Asana3"),
              (std::vector<std::string>{"Mp2name|ImageName", "s1|sun1.jpg", "s2|sun2.bmp"}));

    const std::string schema = Schema(path);
    // Whole numbers become Long Integer and a column with 3.25 in it becomes Double, while 12
    // still exports as "12".
    for (const char* field : {"[name]\t\t\tText (255)", "[AsanaID]\t\t\tLong Integer", "[StartPos]\t\t\tLong Integer",
                              "[Filelen]\t\t\tDouble", "[ImageName]\t\t\tText (255)"})
        EXPECT_NE(schema.find(field), std::string::npos) << field << "\n" << schema;
    // The header, read with the catalogue's own reader, must decode the default password that
    // BuildCatalogue was given.
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(catalogue::jet::ReadJetHeader(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).password,
              "Mira6tocaPQ");
}

// Each column's type follows from all of its values. Flag is all booleans, so Boolean. Whole stays
// within 32 bits, including -2147483648, so Long Integer. Mixed mixes whole numbers with 2.5, so
// Double, and still exports 1 and -3. Huge holds 5000000000, beyond 32 bits, so Double. Words is
// short text, Long holds 300 characters, so Memo. Nothing, which is all Null, falls back to Text
// (255).
TEST_P(JetFile, ColumnTypesFollowTheValues) {
    const std::string memo = Repeat("Memo text ", 30);  // 300 characters
    const std::string path = Write({{"Kinds",
                                     {"Flag", "Whole", "Mixed", "Huge", "Words", "Long", "Nothing"},
                                     {{true, 1, 1, std::int64_t{5000000000}, "a", "short", Null{}},
                                      {false, -2147483647 - 1, 2.5, 7, "b", memo, Null{}},
                                      {true, 2147483647, -3, 0, Null{}, Null{}, Null{}}}}});
    const std::string schema = Schema(path);
    for (const char* field :
         {"[Flag]\t\t\tBoolean", "[Whole]\t\t\tLong Integer", "[Mixed]\t\t\tDouble", "[Huge]\t\t\tDouble",
          "[Words]\t\t\tText (255)", "[Long]\t\t\tMemo/Hyperlink", "[Nothing]\t\t\tText (255)"})
        EXPECT_NE(schema.find(field), std::string::npos) << field << "\n" << schema;
    EXPECT_EQ(Export(path, "Kinds"),
              (std::vector<std::string>{"Flag|Whole|Mixed|Huge|Words|Long|Nothing", "1|1|1|5000000000|a|short|<null>",
                                        "0|-2147483648|2.5|7|b|" + memo + "|<null>",
                                        "1|2147483647|-3|0|<null>|<null>|<null>"}));
}

// Null and empty text stay apart; text outside ASCII comes back as written, memos of any length too.
TEST_P(JetFile, TextNullsAndMemosComeBackExactly) {
    using Row = std::vector<std::optional<std::string>>;
    // One row each for empty versus Null in both columns, plus Latin-1 accents that fit both
    // versions.
    std::vector<Row> want = {{"", std::nullopt}, {std::nullopt, ""}, {"Café au lait é", "Pâté"}};
    // Cyrillic and Japanese only for Jet 4, since Jet 3 text is limited to code page 1252, as the
    // error case further down shows.
    if (Jet4()) want.push_back({"Поза дерева", "木のポーズ"});
    const std::string longMemo = Repeat("0123456789abcdef", 320) + "é";  // over 5 KiB, more than a page
    const std::string pageMemo = Repeat("xyz", 100);                     // one long-value row
    // Exactly 255 characters, the most a Text (255) column holds, while the Memo column carries
    // the multi-page value.
    want.push_back({Repeat("w", 255), longMemo});
    want.push_back({"z", pageMemo});

    TableData t{"Texts", {"Short", "Memo"}, {}};
    for (const Row& r : want) {
        auto& row = t.rows.emplace_back();
        // Each nullopt becomes a Null variant, so the table written matches want exactly.
        for (const auto& v : r) row.push_back(v ? Variant(*v) : Variant(Null{}));
    }
    const std::string path = Write({t});
    // Read through the library rather than mdb-export, because only the library tells Null apart
    // from "".
    EXPECT_EQ(ReadRows(path, "Texts"), want);
    EXPECT_NE(Schema(path).find("[Memo]\t\t\tMemo/Hyperlink"), std::string::npos);
}

// Over a thousand data pages: more than a usage map keeps inside its row, so it lists bitmap pages.
TEST_P(JetFile, ManyRowsSpanManyPagesInTheirOrder) {
    // 8000 rows with 244 to 250 character actions give a file of more than a thousand pages.
    TableData t{"Audio_Asana7", {"Filename", "Action", "StartPos", "EndPos", "Filelen"}, {}};
    constexpr int Rows = 8000;
    const auto action = [](int i) { return Repeat("a", 250 - i % 7); };
    for (int i = 0; i < Rows; ++i) t.rows.push_back({"cue" + std::to_string(i), action(i), (Rows - i) * 3, i, i + 0.5});
    const std::string path = Write({t});
    // More than 1000 pages at 4096 bytes for Jet 4 or 2048 bytes for Jet 3.
    EXPECT_GT(std::filesystem::file_size(path), 1000u * (Jet4() ? 4096 : 2048));
    const auto lines = Export(path, "Audio_Asana7");
    ASSERT_EQ(lines.size(), Rows + 1u);
    // The sampled rows sit at the starts, ends and boundaries of the row range. lines[i + 1] skips
    // the header. StartPos falls as i rises (row 1 has 23997), so rows out of order would fail.
    // Filelen i + 0.5 prints as, for example, "1.5".
    for (int i : {0, 1, 254, 255, 1999, Rows - 1})
        EXPECT_EQ(lines[i + 1], "cue" + std::to_string(i) + "|" + action(i) + "|" + std::to_string((Rows - i) * 3) +
                                    "|" + std::to_string(i) + "|" + std::to_string(i) + ".5");
}

// Rows of every length up to four text columns of 255 characters: Jet 3 keeps one byte per offset
// and finds the rest through the row's jump table.
TEST_P(JetFile, RowsOfEveryLengthComeBack) {
    // The integer column N sits between the text columns so that fixed and variable fields are
    // mixed in each row.
    TableData t{"Wide", {"A", "N", "B", "C", "D"}, {}};
    std::vector<std::string> want{"A|N|B|C|D"};
    for (int i = 0; i < 1024; i += 3) {
        // Column k gets i - 256k characters, kept between 1 and 255. For i = 300 that gives 255,
        // 44, 1 and 1. i runs in steps of 3 up to 1023, where D reaches 255, so total row lengths
        // sweep from 4 to 1020.
        const auto len = [&](int k) { return static_cast<std::size_t>(std::clamp(i - 256 * k, 1, 255)); };
        const std::string a = Repeat("a", len(0)), b = Repeat("b", len(1)), c = Repeat("c", len(2)),
                          d = Repeat("d", len(3));
        t.rows.push_back({a, i, b, c, d});
        want.push_back(a + "|" + std::to_string(i) + "|" + b + "|" + c + "|" + d);
    }
    EXPECT_EQ(Export(Write({t}), "Wide"), want);
}

TEST_P(JetFile, ManyColumnsSpreadTheDefinitionOverPages) {
    // One row and 200 long column names. Even columns hold text and odd ones integers, and the
    // expected header and values are built alongside.
    TableData t{"Many", {}, {{}}};
    std::string header, values;
    for (int c = 0; c < 200; ++c) {
        t.columns.push_back("A_rather_long_column_name_number_" + std::to_string(c));
        t.rows[0].push_back(c % 2 ? Variant(c) : Variant("v" + std::to_string(c)));
        header += (c ? "|" : "") + t.columns.back();
        values += (c ? "|" : "") + (c % 2 ? std::to_string(c) : "v" + std::to_string(c));
    }
    EXPECT_EQ(Export(Write({t}), "Many"), (std::vector<std::string>{header, values}));
}

TEST_P(JetFile, AThousandAsanasMakeTwoThousandTables) {
    // Each of the 1000 asanas has both cues and photos, so each adds an Audio and a Photo table.
    std::string manifest = R"({"asanas": [)";
    for (int id = 1; id <= 1000; ++id) {
        manifest += (id > 1 ? "," : "") + std::string(R"({"name": "A)") + std::to_string(id) + R"(", "AsanaID": )" +
                    std::to_string(id) + R"(, "Disp_Type": "Video", "VideoName": "v.mpg", )";
        manifest += R"("cues": [{"Filename": "s", "Action": "x", "StartPos": 0, "EndPos": 1, "Filelen": 1}],
                       "photos": [{"Mp2name": "s", "ImageName": "p.jpg"}]})";
    }
    manifest += "]}";
    const std::string path = (dir_ / "REZozi.mdb").string();
    catalogue::BuildCatalogue(manifest, path, catalogue::DefaultPassword, Format());
    const auto names = TableNames(path);
    ASSERT_EQ(names.size(), 2001u);  // Asanas, 1000 cue tables, 1000 photo tables
    EXPECT_EQ(names.front(), "Asanas");
    // Photo_Asana1000 comes last, so each asana's tables follow in asana order with the photo
    // table after the cue table.
    EXPECT_EQ(names.back(), "Photo_Asana1000");
    EXPECT_EQ(Export(path, "Photo_Asana1000"), (std::vector<std::string>{"Mp2name|ImageName", "s|p.jpg"}));
    EXPECT_EQ(Export(path, "Audio_Asana999"),
              (std::vector<std::string>{"Filename|Action|StartPos|EndPos|Filelen", "s|x|0|1|1"}));
    // The export holds a header plus one line per asana.
    EXPECT_EQ(Export(path, "Asanas").size(), 1001u);
}

TEST_P(JetFile, HeaderKeepsVersionAndPassword) {
    // Passwords from 1 to 20 characters, including a non-ASCII one. Each is written, and then the
    // header must give back both the version and the password.
    for (const std::string password : {"Mira6tocaPQ", "x", "twenty-characters-pw", "Pässwort"}) {
        SCOPED_TRACE(password);
        const std::string path = Write({{"T", {"a"}, {{1}}}}, password);
        const std::string bytes = ReadFile(path);
        const auto header = catalogue::jet::ReadJetHeader(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_EQ(header.version, GetParam());
        EXPECT_EQ(header.password, password);
    }
    const std::string bytes = ReadFile(Write({{"T", {"a"}, {{1}}}}, "Mira6tocaPQ"));
    // The password's plain bytes must not occur anywhere in the file.
    EXPECT_EQ(bytes.find("Mira6tocaPQ"), std::string::npos);  // never in the clear
    // At 21 characters, one more than the longest accepted above, the write throws.
    EXPECT_THROW(Write({{"T", {"a"}, {{1}}}}, "twenty-one-characters"), std::runtime_error);
}

// Values one Jet column cannot hold stop the write with the table, column and row named, and leave
// no file behind.
TEST_P(JetFile, ValuesAColumnCannotHoldAreErrors) {
    // jet3Only marks a case that is valid under Jet 4 and is skipped there.
    struct Case {
        TableData table;
        std::string says;
        bool jet3Only = false;
    };
    // Each case breaks one rule. Integer and text mixed in a column, or a boolean with text or
    // with 1, which is not coerced. Null in a Boolean column. "FINE" clashes with the "Fine" table
    // written first, since case is ignored, and so do the columns "Name" and "name". Cyrillic text
    // breaks Jet 3. Row numbers count from 1.
    const std::vector<Case> cases = {
        {{"Audio_Asana4", {"Filename", "StartPos"}, {{"a", 1}, {"b", "12"}}},
         R"(table "Audio_Asana4", column "StartPos": Jet columns hold one type)"},
        {{"T", {"Flag"}, {{true}, {"yes"}}}, R"(table "T", column "Flag": Jet columns hold one type)"},
        {{"T", {"Flag"}, {{true}, {1}}}, R"(table "T", column "Flag": Jet columns hold one type)"},
        {{"T", {"Flag"}, {{true}, {Null{}}}},
         R"(table "T", column "Flag", row 2: a Jet Boolean column cannot hold Null)"},
        {{"FINE", {"x"}, {}}, R"(table "FINE" is given twice)"},
        {{"T", {"Name", "name"}, {}}, R"(table "T": column "name" is given twice)"},
        {{"Asanas", {"name"}, {{"Tree"}, {"Поза"}}},
         R"(table "Asanas", column "name", row 2: the text holds U+041F, which Jet 3 text (code page 1252) cannot hold)",
         true},
    };
    for (const auto& c : cases) {
        if (c.jet3Only && Jet4()) continue;
        SCOPED_TRACE(c.says);
        try {
            // A valid table comes first, so even a failure in a later table must leave no file,
            // and the "FINE" case has a table to clash with.
            Write({{"Fine", {"x"}, {{1}}}, c.table});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // dir_ has to be empty after each failed write, as no partial or temporary file may
        // remain.
        EXPECT_TRUE(std::filesystem::is_empty(dir_));
    }
}

// Suffixes the test names with Jet3 or Jet4 instead of the parameter index.
INSTANTIATE_TEST_SUITE_P(Jet, JetFile, ::testing::Values(JetVersion::Jet3, JetVersion::Jet4),
                         [](const auto& info) { return info.param == JetVersion::Jet3 ? "Jet3" : "Jet4"; });

// The password rule against files real database software wrote.
TEST(JetHeader, DecodesThePasswordsOfSampleFiles) {
    // Sample files are found under CALMORA_SOURCE, or under the current folder when it is unset.
    const char* source = std::getenv("CALMORA_SOURCE");
    const std::filesystem::path dir = std::filesystem::path(source ? source : ".") / "tests/data/jet";
    struct Case {
        const char* file;
        JetVersion version;
        const char* password;
    };
    for (const Case& c : {Case{"mdbreader_V2000_with-password.mdb", JetVersion::Jet4, "password"},
                          Case{"ucanaccess_password.mdb", JetVersion::Jet4, "ucanaccess"},
                          Case{"mdbreader_V1997_no-password.mdb", JetVersion::Jet3, ""}}) {
        SCOPED_TRACE(c.file);
        std::ifstream in(dir / c.file, std::ios::binary);
        // Only the first 4096 bytes are read, which is enough for the header. A file shorter than
        // that fails the ASSERT below.
        std::vector<std::uint8_t> page(4096);
        in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
        ASSERT_TRUE(in) << "cannot read " << (dir / c.file);
        const auto header = catalogue::jet::ReadJetHeader(page);
        EXPECT_EQ(header.version, c.version);
        EXPECT_EQ(header.password, c.password);
    }
}

// ---- The program ----------------------------------------------------------------------------------

class JetProgram : public CatalogueTest {
protected:
    // Runs the catalogue program with the given arguments and returns its exit status and output.
    ShellRun Program(const std::string& args) { return CatalogueProgram(args); }
};

TEST_F(JetProgram, BuildsAndConvertsToJet) {
    const std::string d = Q(dir_.string());
    WriteFile(dir_ / "lesson.json", WorkedManifest);
    // The expected lines for plain mdb-export, with comma separators and text in double quotes.
    const std::vector<std::string> cues = {"Filename,Action,StartPos,EndPos,Filelen", "\"intro\",\"stand\",0,120,3.25",
                                           "\"mt\",\"breathe\",121,400,12", "\"out\",\"relax\",401,32767,0.5"};
    for (const std::string format : {"jet3", "jet4"}) {
        SCOPED_TRACE(format);
        const std::string built = d + "/built-" + format + ".mdb";
        ASSERT_EQ(Program("build " + d + "/lesson.json " + built + " --format " + format).status, 0);
        EXPECT_EQ(Shell("mdb-ver " + built).out, format == "jet3" ? "JET3\n" : "JET4\n");
        EXPECT_EQ(Lines(Shell("mdb-export " + built + " Audio_Asana12").out), cues);
    }

    // The default is the player's own file; convert takes it to Jet with the same rows.
    ASSERT_EQ(Program("build " + d + "/lesson.json " + d + "/own.mdb --password Pw1").status, 0);
    // Without --format the build is not a Jet file, so mdb-ver exits with an error.
    EXPECT_NE(Shell("mdb-ver " + d + "/own.mdb 2>&1").status, 0);
    // The --format=jet4 spelling is accepted as well, and --password must match the source's
    // password.
    const ShellRun converted = Program("convert " + d + "/own.mdb " + d + "/jet.mdb --format=jet4 --password Pw1");
    ASSERT_EQ(converted.status, 0) << converted.out;
    EXPECT_EQ(Lines(Shell("mdb-export " + d + "/jet.mdb Audio_Asana12").out), cues);
    EXPECT_EQ(Lines(Shell("mdb-tables -1 " + d + "/jet.mdb").out),
              (std::vector<std::string>{"Asanas", "Audio_Asana12", "Photo_Asana3", "Audio_Asana5"}));
    const std::string bytes = ReadFile(dir_ / "jet.mdb");
    EXPECT_EQ(catalogue::jet::ReadJetHeader(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).password, "Pw1");

    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    // Usage errors exit with 2 and a failure while working exits with 1. The last case omits
    // --password for a catalogue locked with Pw1.
    const std::vector<Case> cases = {
        {"--version", 0, std::string("calmora-catalogue ") + CALMORA_SYNC_VERSION + "\n"},
        {"--help", 0, "--format F"},
        {"convert " + d + "/own.mdb " + d + "/x.mdb", 2, "convert needs --format"},
        {"build " + d + "/lesson.json " + d + "/x.mdb --format jet5", 2, "unknown format jet5 (sqlite, jet3 or jet4)"},
        {"build " + d + "/lesson.json " + d + "/x.mdb --format", 2, "--format needs a value"},
        {"dump " + d + "/own.mdb --format jet3", 2, "--format is for build and convert"},
        {"convert " + d + "/own.mdb " + d + "/x.mdb --format jet3", 1, "Not a valid password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ShellRun r = Program(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace calmora::testing
