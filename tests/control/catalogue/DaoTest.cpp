// The data access objects over real catalogue files: opening (password, files, exclusive hold,
// read-only), recordset movement and its errors, and the query forms against stored rows.
#include "CatalogueFixture.h"
#include "common/Conversions.h"
#include "common/ErrorNumbers.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace calmora::testing {
namespace {

using dao::Database;
using dao::Recordset;

// The lesson every test below reads. The Asanas rows come back with AsanaID 3 to 8 in this order;
// Tree's cues are read back as table Audio_Asana3 in the order given here (c1, a1, b1), not sorted
// by StartPos; the empty photo list of AsanaID 4 gives an empty Photo_Asana4. The odd names
// exercise the where text: a name holding quotes, non-ASCII letters, a trailing blank and two
// names differing only in case. Kinds holds a Boolean and a Null column.
const char* const Lesson = R"({
  "asanas": [
    {"name": "Tree", "AsanaID": 3, "Disp_Type": "Video", "VideoName": "tree.mpg",
     "cues": [{"Filename": "c1", "Action": "in", "StartPos": 30, "EndPos": 40, "Filelen": 1.5},
              {"Filename": "a1", "Action": "up", "StartPos": 10, "EndPos": 20, "Filelen": 2},
              {"Filename": "b1", "Action": null, "StartPos": 20, "EndPos": 25, "Filelen": 3.25}]},
    {"name": "x\" or name = \"Tree", "AsanaID": 4, "Disp_Type": "Photo", "photos": []},
    {"name": "Bäume Übung", "AsanaID": 5, "Disp_Type": "PHOTO",
     "photos": [{"Mp2name": "s1", "ImageName": "p1.jpg"}]},
    {"name": "Tree ", "AsanaID": 6, "Disp_Type": "Video"},
    {"name": "twin", "AsanaID": 7},
    {"name": "TWIN", "AsanaID": 8}
  ],
  "tables": {"Kinds": [{"flag": true, "n": 7}, {"flag": false, "n": null}]}
})";

// Each test gets a fresh temporary folder (from CatalogueTest) holding REZozi.mdb built from
// Lesson with the default password, so Open(path_) with the default connect string succeeds.
class DaoTest : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        path_ = Build(Lesson);
    }
    std::string path_;
};

// ---- Opening ---------------------------------------------------------------------------------------

TEST_F(DaoTest, OpensOnlyWithTheCataloguePassword) {
    // Each pair is a connect string and the error number expected, 0 for a successful open. The
    // PWD key matches in any case and the surrounding semicolons are optional, but the password
    // itself must match exactly: a change of case, a trailing blank, an empty value or no key at
    // all gives 3031.
    const std::vector<std::pair<std::string, int>> cases = {
        {";PWD=Mira6tocaPQ;", 0},
        {"PWD=Mira6tocaPQ", 0},
        {";pwd=Mira6tocaPQ;", 0},  // the key ignores case, the password does not
        {";PWD=mira6tocapq;", err::NotAValidPassword},
        {";PWD=Mira6tocaPQ ;", err::NotAValidPassword},
        {";PWD=wrong;", err::NotAValidPassword},
        {";PWD=;", err::NotAValidPassword},
        {"", err::NotAValidPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(ErrorOf([&] { Open(path_, true, c.first); }), c.second);
    }
    // A catalogue made with another password does not open with this one, and the reverse.
    const std::string other = Build(Lesson, "other.mdb", "Another1");
    EXPECT_EQ(ErrorOf([&] { Open(other); }), err::NotAValidPassword);
    EXPECT_EQ(ErrorOf([&] { Open(other, true, ";PWD=Another1;"); }), 0);
}

// Every open that fails must carry the engine's number and name the file concerned in its
// description.
TEST_F(DaoTest, OpenFailuresCarryTheEngineNumbers) {
    WriteFile(dir_ / "text.mdb", "Standard Jet DB, or so it says\n" + std::string(200, 'x'));
    WriteFile(dir_ / "empty.mdb", "");
    {
        // A genuine SQLite file with an Asanas table but none of the catalogue's own tables; it
        // still counts as an unrecognized format, not as a catalogue.
        sqlite3* db = nullptr;
        sqlite3_open((dir_ / "plain.mdb").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE Asanas(name); INSERT INTO Asanas VALUES('Tree');", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A real catalogue with its password verifier row deleted: the failure is reported as a wrong
    // password (3031), not as a damaged file.
    const std::string noVerifier = Build(Lesson, "noverifier.mdb");
    {
        sqlite3* db = nullptr;
        sqlite3_open(noVerifier.c_str(), &db);
        sqlite3_exec(db, "DELETE FROM calmora_meta WHERE key = 'verifier';", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A folder with a catalogue's name exists but cannot be opened as a file, giving 3051 rather
    // than 3024.
    std::filesystem::create_directory(dir_ / "folder.mdb");

    const std::vector<std::pair<std::string, int>> cases = {
        {"missing.mdb", err::DatabaseFileNotFound},
        {"nofolder/REZozi.mdb", err::DatabaseFileNotFound},
        {"text.mdb", err::UnrecognizedDatabaseFormat},
        {"empty.mdb", err::UnrecognizedDatabaseFormat},
        {"plain.mdb", err::UnrecognizedDatabaseFormat},
        {"noverifier.mdb", err::NotAValidPassword},
        {"folder.mdb", err::CannotOpenFile},
    };
    // Each case must throw; description().find(name) needs the name as given, so for
    // "nofolder/REZozi.mdb" the relative path must appear in the text.
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        try {
            Open((dir_ / name).string());
            ADD_FAILURE() << "opened";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), want);
            EXPECT_NE(e.description().find(name), std::string::npos) << e.description();
        }
    }
}

// A catalogue damaged on a disc or in a download: counts the file cannot hold fail at once with
// "not a catalogue", before anything is allocated for them, and name what is damaged.
TEST_F(DaoTest, DamagedCountsFailFastAsNotACatalogue) {
    // what labels the trace, sql is the damage applied, query is the read that meets it, and named
    // is the text the error description must contain.
    struct Case {
        const char* what;
        const char* sql;
        const char* query;
        const char* named;
    };
    const std::vector<Case> cases = {
        {"ten million rows", "UPDATE calmora_tables SET rows = 10000000 WHERE name = 'Asanas'", "select * from Asanas",
         "row count 10000000"},
        {"more rows than the file holds", "UPDATE calmora_tables SET rows = 100000 WHERE name = 'Audio_Asana3'",
         "select * from Audio_Asana3", "row count 100000"},
        {"a negative count", "UPDATE calmora_tables SET rows = -1 WHERE name = 'Asanas'",
         "select * from Asanas where name = \"Tree\"", "out of range"},
        {"a cell past the last row", "UPDATE calmora_cells SET row = 99 WHERE tbl = 1 AND row = 0 AND col = 0",
         "select * from Asanas", "cell outside its table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // &c - cases.data() is the case's index, so each case damages its own fresh copy
        // (damaged-0.mdb, damaged-1.mdb, ...) and no damage carries over.
        const std::string path = Build(Lesson, std::string("damaged-") + std::to_string(&c - cases.data()) + ".mdb");
        // The damage is written through SQLite directly, bypassing the library; an ASSERT stops
        // the test if SQLite rejects the statement.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        // The open is outside the try, so it must succeed: these damages are only found when the
        // table is read by OpenRecordset.
        auto db = Open(path);
        try {
            db->OpenRecordset(c.query);
            ADD_FAILURE() << "read";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), err::UnrecognizedDatabaseFormat);
            EXPECT_NE(e.description().find(c.named), std::string::npos) << e.description();
        }
    }
    // A file that claims to be a catalogue but lacks its tables.
    const std::string bare = Build(Lesson, "bare.mdb");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(bare.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE calmora_meta", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_EQ(ErrorOf([&] { Open(bare); }), err::UnrecognizedDatabaseFormat);
}

TEST_F(DaoTest, FindsTheFileThroughBackslashesAndAnyLetterCase) {
    // The file is built under Res/Video/rezozi.MDB and reached with backslashes and other letter
    // cases in every component.
    Build(Lesson, "Res/Video/rezozi.MDB");
    const std::string asBuilt = dir_.string() + "\\res\\video\\REZozi.mdb";
    auto db = Open(asBuilt);
    EXPECT_EQ(db->OpenRecordset("select * from Asanas")->Fields("name"), Variant("Tree"));
}

// ---- Exclusive hold across processes -------------------------------------------------------------

// Runs fn in a forked child and returns its exit status.
int InChild(const std::function<int()>& fn) {
    // The child sets rc to 99 first, so an exception escaping fn still ends it with a known
    // status; _exit leaves without running the test framework's teardown in the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = fn();
        } catch (...) {}
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when another process can open the catalogue, 1 when it is held (3045), 2 for anything else.
int OtherProcessOpens(const std::string& path, bool exclusive = true) {
    // A separate process is needed because the exclusive hold is per process: the same process can
    // open the file again (see OneHoldPerProcessLastsUntilTheLastDatabaseGoes).
    return InChild([&] {
        const int e = ErrorOf([&] { OpenCatalogue(path, exclusive); });
        return e == 0 ? 0 : e == err::FileAlreadyInUse ? 1 : 2;
    });
}

// ---- Jet databases ------------------------------------------------------------------------------
// Files written by real database software open through the same objects, with Jet's password rule:
// compared exactly, and no password at all opens with any connect string.

std::string JetSample(const char* name) {
    // Sample files are looked up under CALMORA_SOURCE, or under the current folder when it is
    // unset.
    const char* source = std::getenv("CALMORA_SOURCE");
    return (std::filesystem::path(source ? source : ".") / "tests/data/jet" / name).string();
}

TEST_F(DaoTest, JetDatabasesOpenWithTheirOwnPasswords) {
    struct Case {
        const char* file;
        const char* connect;
        int want;
    };
    // A file without a password opens with the catalogue's connect string and with an empty one; a
    // password differing only in case is refused.
    const std::vector<Case> cases = {
        {"mdbreader_V2000_with-password.mdb", ";PWD=password;", 0},
        {"mdbreader_V2003_with-password.mdb", ";PWD=password;", 0},
        {"ucanaccess_password.mdb", ";PWD=ucanaccess;", 0},
        {"mdbreader_V2000_with-password.mdb", ";PWD=Password;", err::NotAValidPassword},
        {"mdbreader_V2003_with-password.mdb", ";PWD=Mira6tocaPQ;", err::NotAValidPassword},
        {"ucanaccess_password.mdb", "", err::NotAValidPassword},
        {"mdbreader_V1997_no-password.mdb", ";PWD=Mira6tocaPQ;", 0},
        {"mdbreader_V1997_no-password.mdb", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.connect);
        // Close releases the exclusive hold, so the next case can open the same sample again.
        EXPECT_EQ(ErrorOf([&] { Open(JetSample(c.file), true, c.connect)->Close(); }), c.want);
    }
}

TEST_F(DaoTest, JetRowsComeInStoredOrderAndMatchIgnoringCase) {
    // Rows 3 and 5 were updated and moved to another page; the stored order is still row1..row7.
    auto db = Open(JetSample("jackcess_overflowTestV2000.mdb"));
    // The table name is given as TABLE1 while later queries use Table1; both find the same table.
    auto rs = db->OpenRecordset("select * from TABLE1");
    std::vector<std::string> firsts;
    for (; !rs->Eof(); rs->MoveNext()) {
        // Only the first four characters of the first non-Null cell are kept, so each row reduces
        // to its "row<n>" label.
        std::string first;  // each row's cells read "row<n>col<m>"; some are Null
        for (const auto& field : rs->FieldNames())
            if (const Variant v = rs->Fields(field); first.empty() && !v.isNull()) first = CStr(v).substr(0, 4);
        firsts.push_back(first);
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"row1", "row2", "row3", "row4", "row5", "row6", "row7"}));
    // Jet files give the same query errors as catalogues: an unknown table 3078, a misspelt field
    // 3061.
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Nowhere"); }), err::InputTableNotFound);
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Table1 where nmae = \"x\""); }), err::TooFewParameters);
    db->Close();

    // The encrypted sample opens with the default connect string.
    auto enc = Open(JetSample("jackcessencrypt_db97-enc.mdb"));
    // "HELLO" matches the stored "hello" because the where text ignores case; Variant(1) holds the
    // int64 1, which the ID field must equal.
    auto hello = enc->OpenRecordset("select * from Table1 where col1 = \"HELLO\"");
    ASSERT_FALSE(hello->Eof());
    EXPECT_EQ(hello->Fields("ID"), Variant(1));
    EXPECT_EQ(hello->Fields("col1"), Variant("hello"));
    hello->MoveNext();
    EXPECT_TRUE(hello->Eof());
    // "hell" is not a whole-name match, so the set is empty and MoveFirst fails with 3021.
    EXPECT_EQ(ErrorOf([&] { enc->OpenRecordset("select * from Table1 where col1 = \"hell\"")->MoveFirst(); }),
              err::NoCurrentRecord);
}

TEST_F(DaoTest, AJetDatabaseIsHeldExclusivelyToo) {
    // The sample is copied first so the hold is taken on a copy in the test folder, not on the
    // shared sample.
    const std::string path = (dir_ / "held.mdb").string();
    std::filesystem::copy_file(JetSample("mdbreader_V1997_no-password.mdb"), path);
    auto db = Open(path);
    EXPECT_EQ(OtherProcessOpens(path), 1);
    db->Close();
    EXPECT_EQ(OtherProcessOpens(path), 0);
}

TEST_F(DaoTest, AnotherProcessHoldingTheCatalogueKeepsUsOut) {
    // Two pipes keep the processes in step: the child writes 'o' once it holds the catalogue,
    // waits for the parent's byte, closes, then writes 'c'.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        char c = 0;
        // rc becomes 2 when the child's open throws; it still writes 'c', but the parent's check
        // for 'o' then fails.
        int rc = 0;
        try {
            auto db = Open(path_);
            (void)!::write(toParent[1], "o", 1);
            (void)!::read(toChild[0], &c, 1);
            db->Close();
        } catch (...) {
            rc = 2;
        }
        (void)!::write(toParent[1], "c", 1);
        ::_exit(rc);
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'o');
    try {
        Open(path_);
        ADD_FAILURE() << "opened a catalogue another process holds";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::FileAlreadyInUse);
        EXPECT_NE(e.description().find("already in use"), std::string::npos);
    }
    // While another process holds the file exclusively, even a shared open is refused.
    EXPECT_EQ(ErrorOf([&] { Open(path_, false); }), err::FileAlreadyInUse);
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    // Waiting for 'c' ensures the child has closed the database before the parent checks that the
    // file is free again.
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ErrorOf([&] { Open(path_); }), 0);  // released when the child closed it
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

// The hold is counted per process: it lasts while any open Database object remains, whether the
// others were closed or only released.
TEST_F(DaoTest, OneHoldPerProcessLastsUntilTheLastDatabaseGoes) {
    EXPECT_EQ(OtherProcessOpens(path_), 0);
    auto first = Open(path_);
    EXPECT_EQ(OtherProcessOpens(path_), 1);
    // The control opens again before it lets go of the old object.
    auto second = Open(path_);
    // reset drops the object without Close; the hold stays because second is still open.
    first.reset();  // released, not closed
    EXPECT_EQ(OtherProcessOpens(path_), 1);
    EXPECT_EQ(second->OpenRecordset("select * from Asanas")->Fields("AsanaID"), Variant(std::int64_t{3}));
    // Opening and closing a third object does not end the hold that second keeps.
    auto third = Open(path_);
    third->Close();
    EXPECT_EQ(OtherProcessOpens(path_), 1);
    second->Close();
    EXPECT_EQ(OtherProcessOpens(path_), 0);
}

// Shared opens in different processes coexist, and a shared hold keeps out exclusive opens from
// elsewhere.
TEST_F(DaoTest, SharedOpensExcludeOnlyExclusiveOnes) {
    auto shared = Open(path_, false);
    EXPECT_EQ(OtherProcessOpens(path_, false), 0);
    EXPECT_EQ(OtherProcessOpens(path_, true), 1);
    // While this exclusive object lives, even shared opens from other processes are refused;
    // releasing it returns the hold to shared.
    auto exclusive = Open(path_, true);  // the process's own shared hold turns exclusive
    EXPECT_EQ(OtherProcessOpens(path_, false), 1);
    exclusive.reset();
    EXPECT_EQ(OtherProcessOpens(path_, false), 0);
    shared.reset();
    EXPECT_EQ(OtherProcessOpens(path_, true), 0);
}

// ---- Read-only ------------------------------------------------------------------------------------

TEST_F(DaoTest, NothingWritesTheCatalogue) {
    // The file's bytes, modification time and the folder listing are recorded before the catalogue
    // is used, then compared afterwards.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    const std::string bytes = ReadFile(path_);
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto files = listing();
    {
        // Asking for a writable connection changes nothing either.
        auto db = dao::DBEngine::Get().Workspaces(0).OpenDatabase(path_, true, false, Connect);
        auto rs = db->OpenRecordset("select * from Audio_Asana3");
        while (!rs->Eof()) rs->MoveNext();
        db->OpenRecordset("select * from Asanas where name = \"Tree\"");
        // The listing is checked while the database is open, so a journal or lock file created
        // beside it would show here.
        EXPECT_EQ(listing(), files);  // no journal or lock file while open
        db->Close();
    }
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(path_), bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(listing(), files);
}

TEST_F(DaoTest, AnOpenDatabaseKeepsReadingTheFileItOpenedWhenTheCatalogueIsRebuilt) {
    // The shared open keeps reading the file it opened, even after Build writes a new catalogue at
    // the same path.
    auto db = Open(path_, false);
    Build(R"({"asanas": [{"name": "Other", "AsanaID": 1}]})");
    EXPECT_EQ(db->OpenRecordset("select * from Asanas")->Fields("name"), Variant("Tree"));
    // Only after this release does a new open see the rebuilt catalogue's row "Other".
    db.reset();
    EXPECT_EQ(Open(path_)->OpenRecordset("select * from Asanas")->Fields("name"), Variant("Other"));
}

// ---- Recordsets -----------------------------------------------------------------------------------

std::vector<std::string> Column(Recordset& rs, std::string_view field) {
    // Column calls MoveFirst first, so it reads the whole set whatever the current position, even
    // after Eof; on an empty set MoveFirst throws 3021.
    std::vector<std::string> out;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) out.push_back(CStr(rs.Fields(field)));
    return out;
}

TEST_F(DaoTest, RowsComeInStoredOrderFromTheFirstRowToEof) {
    auto db = Open(path_);
    auto rs = db->OpenRecordset("select * from Audio_Asana3");
    EXPECT_FALSE(rs->Eof());
    // A new recordset is positioned on its first row at once, with no MoveFirst needed.
    EXPECT_EQ(rs->Fields("Filename"), Variant("c1"));  // positioned on the first row at once
    rs->MoveNext();
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("Filename"), Variant("b1"));
    // MoveNext from the last row sets Eof without an error; any further MoveNext or Fields call
    // then fails with 3021.
    rs->MoveNext();  // from the last row: EOF, no error
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(ErrorOf([&] { rs->Fields("Filename"); }), err::NoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }), err::NoCurrentRecord);
    EXPECT_EQ(Column(*rs, "Filename"), (std::vector<std::string>{"c1", "a1", "b1"}));
    EXPECT_EQ(Column(*db->OpenRecordset("select * from Asanas"), "AsanaID"),
              (std::vector<std::string>{"3", "4", "5", "6", "7", "8"}));
    // FieldNames keeps the order in which the manifest gave the cue's keys.
    EXPECT_EQ(rs->FieldNames(), (std::vector<std::string>{"Filename", "Action", "StartPos", "EndPos", "Filelen"}));
}

TEST_F(DaoTest, AnEmptySetHasNoCurrentRecord) {
    auto db = Open(path_);
    // Both an empty table and a where text matching no row give a set with Eof true from the
    // start.
    const std::vector<std::pair<std::string, std::string>> sets = {
        {"select * from Photo_Asana4", "Mp2name"},
        {"select * from Asanas where name = \"Nobody\"", "name"},
    };
    for (const auto& set : sets) {
        const std::string& field = set.second;
        SCOPED_TRACE(set.first);
        auto rs = db->OpenRecordset(set.first);
        EXPECT_TRUE(rs->Eof());
        EXPECT_EQ(ErrorOf([&] { rs->MoveFirst(); }), err::NoCurrentRecord);
        EXPECT_EQ(ErrorOf([&] { rs->Fields(field); }), err::NoCurrentRecord);
        EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }), err::NoCurrentRecord);
        EXPECT_TRUE(rs->Eof());
    }
}

TEST_F(DaoTest, FieldsAreFoundIgnoringCaseAndKeepTheirStoredType) {
    auto db = Open(path_);
    auto cue = db->OpenRecordset("select * from Audio_Asana3");
    // Field names match in any case; a JSON whole number stays an int64 and 1.5 a double.
    EXPECT_EQ(cue->Fields("startpos"), Variant(std::int64_t{30}));
    EXPECT_EQ(cue->Fields("FILELEN"), Variant(1.5));
    EXPECT_EQ(cue->Fields("Action"), Variant("in"));
    cue->MoveNext();
    // Filelen is stored per cell as given, so this row holds a whole number while the first row
    // held a double.
    EXPECT_EQ(cue->Fields("Filelen"), Variant(std::int64_t{2}));  // stored as given: a whole number
    cue->MoveNext();
    // A JSON null comes back as Null; in Kinds, JSON Booleans come back as Booleans.
    EXPECT_TRUE(cue->Fields("Action").isNull());

    auto kinds = db->OpenRecordset("select * from Kinds");
    EXPECT_EQ(kinds->Fields("flag"), Variant(true));
    kinds->MoveNext();
    EXPECT_EQ(kinds->Fields("flag"), Variant(false));
    EXPECT_TRUE(kinds->Fields("n").isNull());

    // A field the table lacks gives 3265, and the description names the field asked for.
    try {
        cue->Fields("Mp2name");
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::ItemNotFound);
        EXPECT_NE(e.description().find("Mp2name"), std::string::npos);
    }
}

TEST_F(DaoTest, ClosedObjectsRefuseEveryCall) {
    auto db = Open(path_);
    auto rs = db->OpenRecordset("select * from Asanas");
    // After Close every recordset call, Eof and a second Close included, fails with 3420.
    rs->Close();
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"MoveFirst", [&] { rs->MoveFirst(); }},   {"MoveNext", [&] { rs->MoveNext(); }},
        {"Eof", [&] { (void)rs->Eof(); }},         {"Fields", [&] { rs->Fields("name"); }},
        {"FieldNames", [&] { rs->FieldNames(); }}, {"Close again", [&] { rs->Close(); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ErrorOf(call), err::ObjectClosed);
    }

    // Closing the database closes its recordsets, and the database itself refuses everything.
    auto open = db->OpenRecordset("select * from Audio_Asana3");
    db->Close();
    EXPECT_EQ(ErrorOf([&] { (void)open->Eof(); }), err::ObjectClosed);
    EXPECT_EQ(ErrorOf([&] { open->Close(); }), err::ObjectClosed);
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Asanas"); }), err::ObjectClosed);
    EXPECT_EQ(ErrorOf([&] { db->TableNames(); }), err::ObjectClosed);
    EXPECT_EQ(ErrorOf([&] { db->Close(); }), err::ObjectClosed);
}

TEST_F(DaoTest, ARecordsetOutlivesItsReleasedDatabase) {
    auto db = Open(path_);
    auto rs = db->OpenRecordset("select * from Audio_Asana3");
    // Released, not closed: the process's hold ends here, yet the recordset can still move and
    // read its rows.
    db.reset();  // replaced, as fileOpen replaces AsanaDb, not closed
    EXPECT_EQ(OtherProcessOpens(path_), 0);
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("Filename"), Variant("a1"));
    rs->Close();
}

TEST_F(DaoTest, QueryErrors) {
    auto db = Open(path_);
    // The numeric 3061 is the value of err::TooFewParameters. Only select * is accepted; the
    // unterminated quote is reported as a syntax error even though the table does not exist.
    const std::vector<std::pair<std::string, int>> cases = {
        {"select * from Audio_Asana4", err::InputTableNotFound},
        {"select * from Photo_Asana3", err::InputTableNotFound},
        {"select * from calmora_meta", err::InputTableNotFound},  // the file's own tables are not the catalogue's
        {"select * from sqlite_master", err::InputTableNotFound},
        {"select * from Asanas where nmae = \"Tree\"", 3061},
        {"select name from Asanas", err::SyntaxError},
        {"select * from Nowhere where name = \"x", err::SyntaxError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset(c.first); }), c.second);
    }
    // Only workspace 0 exists; any other index gives 3265.
    EXPECT_EQ(ErrorOf([&] { dao::DBEngine::Get().Workspaces(1); }), err::ItemNotFound);
}

TEST_F(DaoTest, TheWhereTextMatchesWholeNamesIgnoringCase) {
    auto db = Open(path_);
    struct Case {
        std::string name;  // as the control splices it between double quotes
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"Tree", {"3"}},
        {"tREE", {"3"}},
        {"Tree ", {"6"}},  // used as stored: no trimming
        {" Tree", {}},
        {"Tre", {}},
        {"x\" or name = \"Tree", {"4"}},  // the spliced condition is part of the name
        {"X\" OR NAME = \"TREE", {"4"}},
        {"x", {}},
        {"BÄUME ÜBUNG", {"5"}},
        {"bäume übung", {"5"}},
        {"Baume Ubung", {}},
        {"twin", {"7", "8"}},  // every match, in stored order
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is spliced between double quotes without escaping, so the whole text up to the
        // last quote is compared with the stored name.
        auto rs = db->OpenRecordset("select * from Asanas where name = \"" + c.name + "\"");
        std::vector<std::string> ids;
        for (; !rs->Eof(); rs->MoveNext()) ids.push_back(CStr(rs->Fields("AsanaID")));
        EXPECT_EQ(ids, c.ids);
    }
    // Other fields and tables work alike; the text of a number matches the number.
    EXPECT_EQ(CStr(db->OpenRecordset("select * from asanas where DISP_TYPE = \"photo\"")->Fields("name")),
              "x\" or name = \"Tree");
    // The text "5" matches the whole number 5, and "TRUE" matches the Boolean true.
    EXPECT_EQ(CStr(db->OpenRecordset("select * from Asanas where AsanaID = \"5\"")->Fields("name")), "Bäume Übung");
    EXPECT_EQ(CStr(db->OpenRecordset("select * from Kinds where flag = \"TRUE\"")->Fields("n")), "7");
}

TEST_F(DaoTest, TableNamesAndOpenTableReachEveryTable) {
    // Names that are not valid in a query, with a hyphen or a blank, can still be listed and
    // opened through TableNames and OpenTable.
    const std::string odd = Build(R"({"tables": {"Audio_Asana-3": [{"Filename": "a"}], "has blank": []}})", "odd.mdb");
    auto db = Open(odd);
    EXPECT_EQ(db->TableNames(), (std::vector<std::string>{"Audio_Asana-3", "has blank"}));
    // OpenTable finds a table in any letter case.
    EXPECT_EQ(db->OpenTable("AUDIO_ASANA-3")->Fields("Filename"), Variant("a"));
    EXPECT_TRUE(db->OpenTable("has blank")->Eof());
    // The query form cannot name the hyphenated table and fails with a syntax error.
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("select * from Audio_Asana-3"); }), err::SyntaxError);
    // This catalogue's manifest has no asanas, so it has no Asanas table and OpenTable gives 3078.
    EXPECT_EQ(ErrorOf([&] { db->OpenTable("Asanas"); }), err::InputTableNotFound);
}

}  // namespace
}  // namespace calmora::testing
