// The manifest reader and writer: what tables a manifest makes, which manifests are refused and why,
// and that dump gives back a manifest that builds the same catalogue.
#include "CatalogueFixture.h"

#include "common/Conversions.h"

#include <calmora/Error.h>

namespace calmora::testing {
namespace {

using catalogue::ReadManifest;
using catalogue::TableData;

// Tags each value with its kind, so int 12, '12' and double 12 do not compare equal as text.
// Doubles are formatted through CStr.
std::string Describe(const Variant& v) {
    if (v.isNull()) return "Null";
    if (v.isBool()) return v.asBool() ? "true" : "false";
    if (v.isInteger()) return "int " + std::to_string(v.asInteger());
    if (v.isDouble()) return "double " + CStr(v);
    return "'" + v.asString() + "'";
}

// name(col,col): row | row
std::string Describe(const TableData& t) {
    // Columns first, then each row in brackets, as in "T(a,b): [int 1 Null]".
    std::string out = t.name + "(";
    for (std::size_t c = 0; c < t.columns.size(); ++c) out += (c ? "," : "") + t.columns[c];
    out += "):";
    for (const auto& r : t.rows) {
        out += " [";
        for (std::size_t c = 0; c < r.size(); ++c) out += (c ? " " : "") + Describe(r[c]);
        out += "]";
    }
    return out;
}

// Asanas columns are the standard ones followed by others in order of first appearance, with
// missing fields as Null. An AsanaID of "7" stays text yet still names Photo_Asana7. An asana with
// neither cues nor photos gets no table. Cue tables get the five standard columns plus extras.
// Extra's columns follow first appearance (b, a, c), and an empty row list gives a table with no
// columns.
TEST(Manifest, MakesTheCatalogueTablesInStoredOrder) {
    const auto tables = ReadManifest(R"({
      "asanas": [
        {"name": "Tree", "AsanaID": 12, "Disp_Type": "Video", "VideoName": "t.mpg", "Level": 2,
         "cues": [{"Filename": "a", "StartPos": 1.5, "Note": "x"}, {"Action": true}]},
        {"AsanaID": "7", "photos": []},
        {"name": "Sun", "AsanaID": -3}
      ],
      "tables": {"Extra": [{"b": null, "a": 1}, {"a": 2, "c": "z"}], "Nothing": []}
    })");
    std::vector<std::string> got;
    for (const auto& t : tables) got.push_back(Describe(t));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Asanas(name,AsanaID,Disp_Type,VideoName,Level): ['Tree' int 12 'Video' 't.mpg' int 2] "
                       "[Null '7' Null Null Null] ['Sun' int -3 Null Null Null]",
                       "Audio_Asana12(Filename,Action,StartPos,EndPos,Filelen,Note): "
                       "['a' Null double 1.5 Null Null 'x'] [Null true Null Null Null Null]",
                       "Photo_Asana7(Mp2name,ImageName):",
                       "Extra(b,a,c): [Null int 1 Null] [Null int 2 'z']",
                       "Nothing():",
                   }));
}

TEST(Manifest, RefusesWhatItCannotStoreAndSaysWhere) {
    // Each message is matched as a substring, and most include the JSON path of the fault, such as
    // asanas[0].cues[0]. AsanaID 3 and 3.0 name the same table, and table names clash regardless
    // of letter case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not valid JSON"},
        {"{\"asanas\": [}", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"asana": []})", "unknown key \"asana\""},
        {R"({"asanas": {}})", "asanas: must be a JSON array"},
        {R"({"asanas": ["Tree"]})", "asanas[0]: a row must be a JSON object"},
        {R"({"asanas": [{"name": ["a"]}]})", "asanas[0].name: a value must be text, a number"},
        {R"({"asanas": [{"name": {"a": 1}}]})", "asanas[0].name: a value must be text"},
        {R"({"asanas": [{"Name": "x"}]})", "field \"Name\" clashes with \"name\""},
        {R"({"asanas": [{"name": "x", "cues": []}]})", "asanas[0]: \"AsanaID\" is null"},
        {R"({"asanas": [{"AsanaID": "three", "photos": []}]})", "\"AsanaID\" \"three\" is not a number"},
        {R"({"asanas": [{"AsanaID": 3, "cues": {}}]})", "asanas[0].cues: must be a JSON array"},
        {R"({"asanas": [{"AsanaID": 3, "cues": [[1]]}]})", "asanas[0].cues[0]: a row must be a JSON object"},
        {R"({"asanas": [{"AsanaID": 3, "cues": []}, {"AsanaID": 3.0, "cues": []}]})",
         "table \"Audio_Asana3\" is given twice"},
        {R"({"asanas": [{"AsanaID": 3, "cues": []}], "tables": {"audio_asana3": []}})",
         "(as \"Audio_Asana3\"; table names ignore letter case)"},
        {R"({"tables": {"": []}})", "a table name must not be empty"},
        {R"({"tables": {"T": [{"": 1}]}})", "tables.T[0]: a field name must not be empty"},
        {R"({"tables": {"T": {}}})", "tables.T: must be a JSON array of rows"},
        {R"({"tables": {"T": [{"v": 18446744073709551615}]}})", "too large for a whole-number value"},
        {R"({"tables": [] })", "tables: must be a JSON object"},
        {"{\"tables\": {\"T\": [{\"v\": " + std::string(100, '[') + std::string(100, ']') + "}]}}",
         "nests deeper than"},
    };
    // Any accepted manifest or any other exception type fails the case. A runtime_error must
    // contain the expected text.
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        try {
            ReadManifest(json);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// The data mixes hard cases: a name with quotes and query-like text, StartPos 40000, text in the
// numeric EndPos column, Disp_Type "PHOTO", a non-ASCII name, a table name with a hyphen, and
// 1e300.
const char* const Lesson = R"({
  "asanas": [
    {"name": "Tree", "AsanaID": 3, "Disp_Type": "Video", "VideoName": "tree.mpg",
     "cues": [{"Filename": "a", "Action": "in", "StartPos": 0, "EndPos": 10, "Filelen": 1.5},
              {"Filename": "mt", "Action": null, "StartPos": 40000, "EndPos": "abc", "Filelen": 2}]},
    {"name": "x\" or name = \"Tree", "AsanaID": 4, "Disp_Type": "PHOTO",
     "photos": [{"Mp2name": "Bäume", "ImageName": "p.jpg", "Extra": false}]},
    {"name": "Sun", "AsanaID": 5, "Disp_Type": null, "VideoName": null, "cues": []}
  ],
  "tables": {"Audio_Asana-1": [{"v": 1e300}], "Empty": []}
})";

// Building the dump must reproduce the same dump, which makes dump and build stable after one
// round.
TEST_F(CatalogueTest, DumpGivesAManifestThatBuildsTheSameCatalogue) {
    const std::string first = Build(Lesson, "first.mdb");
    const std::string dumped = catalogue::DumpCatalogue(first);
    const std::string second = Build(dumped, "second.mdb");
    EXPECT_EQ(catalogue::DumpCatalogue(second), dumped);

    // Reading the original and the dumped manifest must give the same tables and value kinds, not
    // just the same catalogue.
    std::vector<std::string> a, b;
    for (const auto& t : ReadManifest(Lesson)) a.push_back(Describe(t));
    for (const auto& t : ReadManifest(dumped)) b.push_back(Describe(t));
    EXPECT_EQ(a, b);
    EXPECT_NE(dumped.find(R"("name": "x\" or name = \"Tree")"), std::string::npos) << dumped;

    // Another password is kept, and needed to dump.
    const std::string locked = Build(Lesson, "locked.mdb", "Other7");
    // Without the right password the dump fails with error 3031. With it, the dump equals the
    // default-password one, so the password is not part of the dump.
    EXPECT_EQ(ErrorOf([&] { catalogue::DumpCatalogue(locked); }), 3031);
    EXPECT_EQ(catalogue::DumpCatalogue(locked, "Other7"), dumped);
}

// Text that is not valid UTF-8 (a name typed in another code page) survives dump and build byte for
// byte, so the rebuilt catalogue still finds the asana by that name.
TEST_F(CatalogueTest, DumpKeepsBytesThatAreNotUtf8) {
    const std::vector<std::string> texts = {
        "Bhujang\xE2sana",                        // Latin-1 a-circumflex
        "\xFF\xFE",                               // no lead byte at all
        "caf\xC3",                                // a sequence cut short
        "\xED\xA0\x80",                           // an encoded surrogate
        "\xC0\xAF",                               // an overlong slash
        "\xF4\x8F\xBF\xBF and \xF4\x8F\xBC\x80",  // real characters in the escapes' own range
        "plain \xC3\xA9",                         // valid UTF-8 stays as it is
    };
    std::vector<TableData> tables(1);
    tables[0].name = "Asanas";
    // The column name and, below, a table name also carry bytes that are not UTF-8.
    tables[0].columns = {"name", "AsanaID", "f\xE9ld"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        tables[0].rows.push_back({Variant(texts[i]), Variant(static_cast<std::int64_t>(i)), Variant(texts[i])});
    tables.push_back(
        {"T\xE4"
         "ble",
         {"v"},
         {{Variant("\x80")}}});
    const std::string first = (dir_ / "first.mdb").string();
    catalogue::WriteCatalogue(tables, first);

    const std::string dumped = catalogue::DumpCatalogue(first);
    // The dump must carry every byte some other way than by swapping in the replacement character.
    EXPECT_EQ(dumped.find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD in the dump";
    const std::string second = Build(dumped, "second.mdb");
    EXPECT_EQ(catalogue::DumpCatalogue(second), dumped);

    auto db = Open(second);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        // Looks each row up by its exact bytes in a double-quoted literal; none of the texts
        // contains a double quote.
        auto rs = db->OpenRecordset("select * from Asanas where name = \"" + texts[i] + "\"");
        ASSERT_FALSE(rs->Eof());
        EXPECT_EQ(rs->Fields("AsanaID"), Variant(static_cast<std::int64_t>(i)));
        EXPECT_EQ(rs->Fields("f\xE9ld"), Variant(texts[i]));
    }
    auto raw = db->OpenTable(
        "T\xE4"
        "ble");
    EXPECT_EQ(raw->Fields("v"), Variant("\x80"));
}

TEST_F(CatalogueTest, BuildReplacesTheCatalogueOrLeavesItAlone) {
    // The first catalogue must survive each of the failed builds that follow.
    const std::string path = Build(R"({"asanas": [{"name": "Old", "AsanaID": 1}]})");
    EXPECT_THROW(Build(R"({"asanas": [{"name": "New", "AsanaID": 1, "cues": {}}]})"), std::runtime_error);
    // An empty password and one with a semicolon are both refused.
    EXPECT_THROW(Build(R"({"asanas": []})", "REZozi.mdb", ""), std::runtime_error);
    EXPECT_THROW(Build(R"({"asanas": []})", "REZozi.mdb", "semi;colon"), std::runtime_error);
    EXPECT_EQ(OpenCatalogue(path)->OpenRecordset("select * from Asanas")->Fields("name"), Variant("Old"));
    Build(R"({"asanas": [{"name": "New", "AsanaID": 1}]})");
    EXPECT_EQ(OpenCatalogue(path)->OpenRecordset("select * from Asanas")->Fields("name"), Variant("New"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
    // A single file means each build, failed or not, leaves only the catalogue itself.
    EXPECT_EQ(files, 1u);  // no temporary file left behind
    // A target in a folder that does not exist throws instead of creating the folder.
    EXPECT_THROW(catalogue::BuildCatalogue("{}", (dir_ / "no" / "folder.mdb").string()), std::runtime_error);
}

}  // namespace
}  // namespace calmora::testing
