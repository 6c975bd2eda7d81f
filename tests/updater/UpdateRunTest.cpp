// The run on a temporary installation, update medium and profile, one outcome per test.
#include "FileSystem.h"
#include "Messages.h"
#include "TestSupport.h"
#include "UpdateRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace calmora::update {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;
using test::Pattern;
using test::ReadFile;
using test::Snapshot;
using test::TempFilesIn;
using test::WriteFile;

// Sizes and seeds differ, so no two contents can match; kOldLog ends with a CRLF, so a record is
// appended right after it.
const std::string kSound = Pattern(70'000, 1);
const std::string kNewLibrary = Pattern(300'000, 2);  // several copy buffers long
const std::string kOldLibrary = Pattern(250'000, 3);
const std::string kOldSound = Pattern(1'000, 4);
const std::string kOldLog = "ACTION: PrivateFile: /opt/calmora\\clm.exe\r\n(File was not found)\r\n";

std::string Line(std::string_view message) { return std::string(message) + "\n"; }

class UpdateRunTest : public testing::Test {
protected:
    // Unlike the program test, the installation here starts with an old log and no mt.mp2. Tests
    // call SetUp again to restore files between cases; it overwrites them but removes nothing and
    // leaves faults as it is.
    void SetUp() override {
        fs::create_directories(install);
        fs::create_directories(medium);
        WriteFile(install + "/clm.exe", "host program");
        WriteFile(install + "/sync.ocx", kOldLibrary);
        WriteFile(install + "/st5unst.log", kOldLog);
        WriteFile(medium + "/mt.mp2", kSound);
        WriteFile(medium + "/sync.ocx", kNewLibrary);
        SetDestPath(install);
    }

    // Writes CRLF line endings; other tests write profiles with LF only, so the reader is checked
    // on both.
    void SetDestPath(const std::string& value) { WriteFile(profile, "[VURIRUV]\r\nDestPath=" + value + "\r\n"); }

    // Clears all three streams first, so every check sees the output of one run alone. files and
    // messages are built per run, but faults is a member and keeps its settings until a test
    // resets it. medium is read at each call, so a test may reassign it.
    Outcome Run() {
        out.str("");
        err.str("");
        notes.str("");
        FileSystem files(notes, faults);
        ConsoleMessenger messages(out, err);
        return UpdateRun({profile, medium, files, messages});
    }

    // A failed step: the report on both streams, naming the file and the reason.
    void ExpectFailure(Outcome outcome, const std::string& description, const std::string& file) {
        EXPECT_EQ(outcome, Outcome::Failed);
        EXPECT_NE(out.str().find(description), std::string::npos) << out.str();
        EXPECT_NE(out.str().find(file + ": "), std::string::npos) << out.str();
        EXPECT_EQ(err.str(), out.str());
        EXPECT_EQ(out.str().find(std::string(kUpdated)), std::string::npos);
    }

    // Declared first because the paths below are built from it in declaration order.
    test::TempDir root;
    std::string install = root.path() + "/Calmora";
    std::string medium = root.path() + "/medium";
    std::string profile = root.path() + "/win.ini";
    Faults faults;
    std::ostringstream out, err, notes;
};

TEST_F(UpdateRunTest, UpdatesBothFilesAndAppendsTheRecord) {
    ASSERT_EQ(Run(), Outcome::Updated);
    EXPECT_EQ(out.str(), Line(kUpdated));
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), kSound));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
    // The record joins the folder and mt.mp2 with a backslash, whatever separators the folder
    // itself uses.
    EXPECT_EQ(ReadFile(install + "/st5unst.log"),
              kOldLog + "ACTION: PrivateFile: " + install +
                  "\\mt.mp2\r\n(File was not found or was an older version -- new file copied)\r\n");
    EXPECT_EQ(ReadFile(install + "/clm.exe"), "host program");
    EXPECT_TRUE(TempFilesIn(install).empty());
    // notes stays empty on the ordinary path: no in-place writing and no clean-up message.
    EXPECT_EQ(notes.str(), "");
}

TEST_F(UpdateRunTest, TwoRunsInARowSucceedTwice) {
    ASSERT_EQ(Run(), Outcome::Updated);
    // Old content is put back, so the second run has something to replace again.
    WriteFile(install + "/mt.mp2", kOldSound);
    WriteFile(install + "/sync.ocx", kOldLibrary);
    ASSERT_EQ(Run(), Outcome::Updated);
    EXPECT_EQ(out.str(), Line(kUpdated));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), kSound));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
    // Each run appends one record after the old log.
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), kOldLog + LogRecord(install) + LogRecord(install));
}

TEST_F(UpdateRunTest, MissingOrEmptyProfileValueTouchesNothing) {
    // An empty content means no profile file at all; the others lack the section or the key, or
    // have a value that is empty, blank or an empty quoted pair.
    const std::pair<const char*, std::string> profiles[] = {
        {"no profile file", ""},
        {"no section", "[Calmora]\nDestPath=" + install + "\n"},
        {"no key", "[VURIRUV]\nInstallPath=" + install + "\n"},
        {"empty value", "[VURIRUV]\nDestPath=\n"},
        {"blank value", "[VURIRUV]\nDestPath=   \n"},
        {"quoted empty value", "[VURIRUV]\nDestPath=''\n"},
    };
    for (const auto& [what, content] : profiles) {
        fs::remove(profile);
        if (!content.empty()) {
            WriteFile(profile, content);
        }
        // The snapshot covers root, so the profile and the medium must be untouched as well.
        const auto before = Snapshot(root.path());
        EXPECT_EQ(Run(), Outcome::NotInstalled) << what;
        EXPECT_EQ(out.str(), Line(kNotInstalledInSystem)) << what;
        EXPECT_EQ(Snapshot(root.path()), before) << what;
    }
}

TEST_F(UpdateRunTest, NoMainProgramTouchesNothing) {
    fs::remove(install + "/clm.exe");
    const auto before = Snapshot(root.path());
    EXPECT_EQ(Run(), Outcome::NotInstalled);
    EXPECT_EQ(out.str(), Line(kNotInstalledOnComputer));
    EXPECT_EQ(Snapshot(root.path()), before);
}

TEST_F(UpdateRunTest, FolderNamedClmExeCountsAsAnInstallation) {
    fs::remove(install + "/clm.exe");
    // Only the name is checked: a folder called clm.exe is enough for an installation.
    fs::create_directory(install + "/clm.exe");
    EXPECT_EQ(Run(), Outcome::Updated);
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
}

TEST_F(UpdateRunTest, StoredFolderIsUsedAsStoredAndRecordedByteForByte) {
    std::string backslashed = install;
    for (char& c : backslashed) {
        c = c == '/' ? '\\' : c;
    }
    // Trailing slash, trailing backslash, all backslashes, and a double-quoted value; each must
    // reach the same folder. The log and mt.mp2 are removed on each pass so one record remains to
    // compare. Only the quotes are dropped from what is recorded, so install + "/" is recorded
    // with its slash.
    for (const std::string& stored : {install + "/", install + "\\", backslashed, "\"" + install + "\""}) {
        fs::remove(install + "/st5unst.log");
        fs::remove(install + "/mt.mp2");
        const std::string asRead = stored.front() == '"' ? install : stored;
        SetDestPath(stored);
        ASSERT_EQ(Run(), Outcome::Updated) << stored << out.str();
        EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), kSound)) << stored;
        EXPECT_EQ(ReadFile(install + "/st5unst.log"), LogRecord(asRead)) << stored;
    }
    // The record names the folder exactly as read, trailing separator and all.
    EXPECT_EQ(LogRecord("C:\\Calmora\\"),
              "ACTION: PrivateFile: C:\\Calmora\\\\mt.mp2\r\n"
              "(File was not found or was an older version -- new file copied)\r\n");
}

TEST_F(UpdateRunTest, LongProfileValueIsCutTo254Characters) {
    // A real installation folder whose path is exactly 254 characters, stored with 46 more after it.
    const std::string folder = root.path() + "/" + std::string(254 - root.path().size() - 1, 'c');
    ASSERT_EQ(folder.size(), 254u);
    fs::create_directory(folder);
    WriteFile(folder + "/clm.exe", "host program");
    SetDestPath(folder + std::string(46, 'x'));
    ASSERT_EQ(Run(), Outcome::Updated) << out.str();
    EXPECT_TRUE(test::SameBytes(ReadFile(folder + "/sync.ocx"), kNewLibrary));
    EXPECT_EQ(ReadFile(folder + "/st5unst.log"), LogRecord(folder));
}

TEST_F(UpdateRunTest, MissingLogIsCreatedWithJustTheRecord) {
    fs::remove(install + "/st5unst.log");
    ASSERT_EQ(Run(), Outcome::Updated);
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), LogRecord(install));
}

TEST_F(UpdateRunTest, RecordStartsOnALineOfItsOwn) {
    // Pairs of before and after: an empty log gets no separator, a CRLF ending is kept, and any
    // other last line, an LF-ended one included, gets a CRLF before the record.
    const std::pair<std::string, std::string> logs[] = {
        {"", ""},
        {"last line\r\n", "last line\r\n"},
        {"last line without end", "last line without end\r\n"},
        {"line ended the Unix way\n", "line ended the Unix way\n\r\n"},
    };
    for (const auto& [before, after] : logs) {
        WriteFile(install + "/st5unst.log", before);
        ASSERT_EQ(Run(), Outcome::Updated);
        EXPECT_EQ(ReadFile(install + "/st5unst.log"), after + LogRecord(install)) << before;
    }
}

TEST_F(UpdateRunTest, MissingSourceFileChangesNothing) {
    // The removals add up: the second pass runs with both files missing and expects mt.mp2 to be
    // reported, the one read first.
    for (const char* missing : {"/sync.ocx", "/mt.mp2"}) {
        fs::remove(medium + missing);
        const auto before = Snapshot(install);
        ExpectFailure(Run(), "File not found", medium + missing);
        EXPECT_EQ(Snapshot(install), before) << missing;  // no mt.mp2 either, though it came first
    }
}

// Whatever step fails, the installed files are as they were: mt.mp2, though copied first, included,
// so that sound and library never come from two different updates.
TEST_F(UpdateRunTest, WriteFailureLeavesBothFilesAsTheyWere) {
    const std::string record = LogRecord(install);
    // writeLimit counts the bytes written across the whole run. With a 70,000-byte sound and a
    // 300,000-byte library, the cases stop at 35,000 (inside mt.mp2), 220,000 (inside sync.ocx),
    // 369,999 (the library's last byte) and inside the log record.
    const std::pair<std::uint64_t, const char*> failures[] = {
        {kSound.size() / 2, "/mt.mp2"},
        {kSound.size() + kNewLibrary.size() / 2, "/sync.ocx"},
        {kSound.size() + kNewLibrary.size() - 1, "/sync.ocx"},
        {kSound.size() + kNewLibrary.size() + record.size() / 2, "/st5unst.log"},
    };
    for (const auto& [limit, failing] : failures) {
        for (const bool soundInstalled : {false, true}) {
            // SetUp restores the old library and log; mt.mp2 is then made absent or old, so
            // undoing both a new file and a replaced one is covered.
            SetUp();
            fs::remove(install + "/mt.mp2");
            if (soundInstalled) {
                WriteFile(install + "/mt.mp2", kOldSound);
            }
            const auto before = Snapshot(install);
            faults.writeLimit = limit;
            ExpectFailure(Run(), "Disk full", install + failing);
            EXPECT_NE(out.str().find("No space left on device"), std::string::npos) << failing;
            EXPECT_EQ(Snapshot(install), before) << failing << soundInstalled;
        }
    }
}

// A medium's file that changes while it is copied is never installed, in part or mixed with another
// version: the copy fails as a failed read would, whichever way the files are written.
TEST_F(UpdateRunTest, MediumFileThatChangesDuringTheCopyIsNotInstalled) {
    struct Case {
        const char* what;
        const char* name;
        std::function<void(const std::string& path)> change;
    };
    // Each change hits the source once, after its first read: a shorter file, new bytes at the
    // same size, a longer file, and a file swapped by rename, so the open file is no longer the
    // one at the path.
    const Case cases[] = {
        {"cut to half", "/sync.ocx", [](const std::string& path) { fs::resize_file(path, kNewLibrary.size() / 2); }},
        {"rewritten, same size", "/sync.ocx",
         [](const std::string& path) { WriteFile(path, Pattern(kNewLibrary.size(), 9)); }},
        {"grown", "/mt.mp2", [](const std::string& path) { WriteFile(path, kSound + kSound); }},
        {"replaced by another file", "/sync.ocx",
         [](const std::string& path) {
             WriteFile(path + ".new", kOldLibrary);
             fs::rename(path + ".new", path);
         }},
    };
    // Both ways of writing are covered: through new files, and in place when strict permissions
    // meet a 0555 folder.
    for (const bool inPlace : {false, true}) {
        for (const auto& c : cases) {
            SetUp();
            WriteFile(install + "/mt.mp2", kOldSound);
            // A medium's files are old: a rewrite shows in the modification time whatever the clock's grain.
            for (const char* name : {"/mt.mp2", "/sync.ocx"}) {
                const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, (medium + name).c_str(), old, 0), 0);
            }
            const std::string source = medium + c.name;
            bool changed = false;
            // The hook runs after a read of a medium file, and the changed flag limits the change
            // to the first read of the chosen source. It captures loop locals by reference, so
            // each pass replaces it and it is cleared before the final run.
            faults.afterMediumRead = [&](const std::string& file, std::uint64_t) {
                if (file == source && !changed) {
                    changed = true;
                    c.change(file);
                }
            };
            faults.strictPermissions = inPlace;
            const auto before = Snapshot(install);
            if (inPlace) {
                fs::permissions(install, fs::perms(0555));
            }
            const Outcome outcome = Run();
            // Write permission comes back before the checks, so the next SetUp can rewrite the
            // folder.
            fs::permissions(install, fs::perms(0755));
            const std::string what = std::string(c.what) + (inPlace ? ", in place" : "");
            EXPECT_TRUE(changed) << what;
            ExpectFailure(outcome, "Device I/O error", source);
            EXPECT_NE(out.str().find(source + ": the file changed while it was copied"), std::string::npos) << what;
            EXPECT_EQ(Snapshot(install), before) << what;
        }
    }
    // Clearing faults drops the hook, whose captured locals no longer exist; SetUp then rewrites
    // the medium files the cases changed.
    faults = {};
    SetUp();
    ASSERT_EQ(Run(), Outcome::Updated);  // the medium read as it is
}

// A pipe or a device on the medium has no size to check a copy against, and a device may never end.
TEST_F(UpdateRunTest, MediumFileThatIsNoRegularFileIsRefused) {
    fs::remove(medium + "/sync.ocx");
    // mkfifo turns sync.ocx into a named pipe.
    ASSERT_EQ(::mkfifo((medium + "/sync.ocx").c_str(), 0600), 0);
    const auto before = Snapshot(install);
    ExpectFailure(Run(), "Path/File access error", medium + "/sync.ocx");
    EXPECT_NE(out.str().find("not a regular file"), std::string::npos) << out.str();
    EXPECT_EQ(Snapshot(install), before);
}

// When the log cannot be cut back after a failed write, a person is told what the log now ends with;
// the next record still starts on a line of its own.
TEST_F(UpdateRunTest, LogThatCannotBeCutBackIsReported) {
    const std::string record = LogRecord(install);
    // The budget lets the sound and the library through plus just 10 bytes of the record, and
    // failTruncate keeps those 10 bytes in the log.
    faults.writeLimit = kSound.size() + kNewLibrary.size() + 10;
    faults.failTruncate = true;
    ExpectFailure(Run(), "Disk full", install + "/st5unst.log");
    EXPECT_NE(
        notes.str().find("cannot take the unfinished record out of " + install + "/st5unst.log (Input/output error)"),
        std::string::npos)
        << notes.str();
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kOldLibrary));
    // mt.mp2 was absent before the run and must stay absent.
    EXPECT_FALSE(fs::exists(install + "/mt.mp2"));
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), kOldLog + record.substr(0, 10));

    faults = {};
    ASSERT_EQ(Run(), Outcome::Updated);
    // The leftover 10 bytes end without a CRLF, so the next run starts its record on a new line.
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), kOldLog + record.substr(0, 10) + "\r\n" + record);
}

TEST_F(UpdateRunTest, Utf16ProfileNamesTheInstallation) {
    for (const bool little : {true, false}) {
        // A byte order mark, FF FE for little-endian or FE FF for big-endian, then each ASCII
        // character widened to two bytes with a zero high byte.
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : "[VURIRUV]\r\nDestPath=" + install + "\r\n") {
            bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
        }
        WriteFile(profile, bytes);
        fs::remove(install + "/st5unst.log");
        ASSERT_EQ(Run(), Outcome::Updated) << out.str();
        EXPECT_EQ(ReadFile(install + "/st5unst.log"), LogRecord(install));
    }
}

// A process that has ended, so its id names no running update.
pid_t EndedProcess() {
    // The child exits at once and the parent reaps it, so the id belongs to a process that has
    // ended.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(UpdateRunTest, LeftoversOfEndedRunsAreRemovedThoseOfRunningOnesKept) {
    const std::string ended = std::to_string(EndedProcess());
    // The test's parent runs as long as the test does, so its id marks a live update.
    const std::string running = std::to_string(::getppid());
    WriteFile(install + "/.sync.ocx.clmupdate-Ab12Cd", kNewLibrary.substr(0, 1000));  // names of older versions
    WriteFile(install + "/.mt.mp2.clmupdate-zzzzzz", "half");
    WriteFile(install + "/.sync.ocx.clmupdate-" + ended + "-Ab12Cd", "half");
    fs::create_symlink("sync.ocx", install + "/.mt.mp2.clmupdate-" + ended + "-Ab12Cd");
    WriteFile(install + "/.sync.ocx.clmupdate-" + running + "-Ab12Cd", "in use");
    WriteFile(install + "/notes.clmupdate-keep", "not ours");
    // Names without a process id and names with the ended id, the link included, must go; the
    // running id's file and the name that does not start with a dot must stay.
    ASSERT_EQ(Run(), Outcome::Updated);
    auto left = TempFilesIn(install);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".sync.ocx.clmupdate-" + running + "-Ab12Cd", "notes.clmupdate-keep"}));
}

TEST_F(UpdateRunTest, ReplacedFileKeepsModeAndOwner) {
    fs::remove(install + "/mt.mp2");
    ASSERT_EQ(::chmod((install + "/sync.ocx").c_str(), 0751), 0);
    // Only root can change ownership, so that part runs only there.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((install + "/sync.ocx").c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(Run(), Outcome::Updated);
    EXPECT_EQ(ModeOf(install + "/sync.ocx"), 0751u);
    // umask can be read only by setting it, so it is set and restored at once; with 022 the new
    // mt.mp2 is expected at 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(install + "/mt.mp2"), 0666u & ~mask);  // a new file gets the usual mode
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat((install + "/sync.ocx").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

// Nothing outside the installation folder is ever written through a link planted in it.
TEST_F(UpdateRunTest, LinksInTheFolderAreReplacedNotFollowed) {
    const std::string outside = root.path() + "/outside";
    fs::create_directory(outside);
    WriteFile(outside + "/sync-1.02.ocx", kOldLibrary);
    fs::remove(install + "/sync.ocx");
    // A relative link whose target lies outside the folder; mt.mp2 links to a file that does not
    // exist.
    fs::create_symlink("../outside/sync-1.02.ocx", install + "/sync.ocx");
    fs::create_symlink(outside + "/mt.mp2", install + "/mt.mp2");  // dangling
    const auto outsideBefore = Snapshot(outside);

    // A failure puts the links back as they were.
    const auto before = Snapshot(install);
    // The budget is exactly sound plus library, so both copies succeed and the record's first byte
    // fails; the links must be back afterwards.
    faults.writeLimit = kSound.size() + kNewLibrary.size();
    ExpectFailure(Run(), "Disk full", install + "/st5unst.log");
    EXPECT_EQ(Snapshot(install), before);

    faults.writeLimit.reset();
    ASSERT_EQ(Run(), Outcome::Updated) << out.str();
    for (const char* name : {"/sync.ocx", "/mt.mp2"}) {
        // symlink_status does not follow links, so this checks that the names are now regular
        // files and not links.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(install + name))) << name;
    }
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), kSound));
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    EXPECT_TRUE(TempFilesIn(install).empty());
}

// The log is appended to, so a link there is refused rather than replaced: replacing it would part the
// uninstaller from what the installer recorded.
TEST_F(UpdateRunTest, LinkAtTheLogIsRefusedWithNothingChanged) {
    const std::string outside = root.path() + "/outside";
    fs::create_directory(outside);
    WriteFile(outside + "/victim", "not the log");
    // One link points to an existing file and one to a file that writing through the link would
    // create; the root snapshot shows that neither happened.
    for (const std::string& link : {outside + "/victim", outside + "/created-by-the-run"}) {
        fs::remove(install + "/st5unst.log");
        fs::create_symlink(link, install + "/st5unst.log");
        const auto before = Snapshot(root.path());
        ExpectFailure(Run(), "Path/File access error", install + "/st5unst.log");
        EXPECT_NE(out.str().find("Too many levels of symbolic links"), std::string::npos);
        EXPECT_EQ(Snapshot(root.path()), before) << link;
    }
}

// The configured folder is the user's own choice: a link there is followed.
TEST_F(UpdateRunTest, InstallationFolderMayBeALink) {
    const std::string link = root.path() + "/Calmora-link";
    fs::create_directory_symlink(install, link);
    SetDestPath(link);
    ASSERT_EQ(Run(), Outcome::Updated) << out.str();
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
    // The record keeps the link's path as read from the profile, not the folder it resolves to.
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), kOldLog + LogRecord(link));
}

TEST_F(UpdateRunTest, RunFromTheInstallationFolderItselfKeepsTheFiles) {
    WriteFile(install + "/mt.mp2", kSound);
    // The medium is the installation, so each source is also its own destination; the run must
    // still succeed and leave the files intact.
    medium = install;
    ASSERT_EQ(Run(), Outcome::Updated);
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), kSound));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kOldLibrary));
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), kOldLog + LogRecord(install));
}

// Strict permissions make a read-only folder refuse writes even to the superuser, as it would to anyone.
class ReadOnlyInstallationTest : public UpdateRunTest {
protected:
    void SetUp() override {
        UpdateRunTest::SetUp();
        // Set after the base SetUp. A test that calls SetUp again reaches this override, so the
        // setting stays.
        faults.strictPermissions = true;
    }
    // Gives the owner's rights back to the folder, so later SetUp calls and the clean-up can write
    // in it; a test may also call it between cases.
    void TearDown() override { fs::permissions(install, fs::perms::owner_all, fs::perm_options::add); }
    void ReadOnly(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0555), 0); }
};

TEST_F(ReadOnlyInstallationTest, ReadOnlyFolderAndFilesFailWithNothingChanged) {
    WriteFile(install + "/mt.mp2", kOldSound);
    // The empty name makes the folder itself read-only, after its files.
    for (const char* name : {"/mt.mp2", "/sync.ocx", "/st5unst.log", ""}) {
        ReadOnly(install + name);
    }
    const auto before = Snapshot(install);
    ExpectFailure(Run(), "Permission denied", install + "/mt.mp2");
    EXPECT_EQ(Snapshot(install), before);
}

TEST_F(ReadOnlyInstallationTest, WritableFilesInAReadOnlyFolderAreWrittenInPlace) {
    WriteFile(install + "/mt.mp2", kOldSound);
    ReadOnly(install);
    ASSERT_EQ(Run(), Outcome::Updated) << out.str();
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), kSound));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), kOldLog + LogRecord(install));
    EXPECT_NE(notes.str().find("writing " + install + "/mt.mp2 in place"), std::string::npos) << notes.str();
    EXPECT_NE(notes.str().find("writing " + install + "/sync.ocx in place"), std::string::npos) << notes.str();
}

// Written in place, the files are still never left half new: their old content is kept outside the
// folder until the update is complete and put back on a failure; where it cannot be kept, nothing is
// started.
TEST_F(ReadOnlyInstallationTest, FailureWhileWritingInPlaceLeavesBothFilesAsTheyWere) {
    // kept is 1,000 + 250,000 = 251,000 bytes; written adds the 70,000-byte sound and the
    // 300,000-byte library, 621,000 in all.
    const std::uint64_t kept = kOldSound.size() + kOldLibrary.size();  // written first, outside the folder
    const std::uint64_t written = kept + kSound.size() + kNewLibrary.size();
    struct Case {
        std::uint64_t limit;
        const char* failing;
        bool refused;  // the old content could not be kept
    };
    // The first two limits fall while the old content is being kept, so the run is refused before
    // it touches the folder. The others fall while writing in place: 251,000 + 70,000 + 150,000 =
    // 471,000 lands inside sync.ocx.
    const Case cases[] = {
        {kOldSound.size() / 2, "/mt.mp2", true},
        {kOldSound.size() + kOldLibrary.size() / 2, "/sync.ocx", true},
        {kept + kSound.size() / 2, "/mt.mp2", false},
        {kept + kSound.size() + kNewLibrary.size() / 2, "/sync.ocx", false},
        {written + LogRecord(install).size() / 2, "/st5unst.log", false},
    };
    for (const auto& c : cases) {
        SetUp();
        WriteFile(install + "/mt.mp2", kOldSound);
        ReadOnly(install);
        const auto before = Snapshot(install);
        faults.writeLimit = c.limit;
        ExpectFailure(Run(), "Disk full", install + c.failing);
        EXPECT_EQ(Snapshot(install), before) << c.limit;
        EXPECT_EQ(notes.str().find("nothing is changed") != std::string::npos, c.refused) << notes.str();
        EXPECT_NE(notes.str().find("in place"), std::string::npos) << notes.str();
        // Restores write permission, so the next pass's SetUp can rewrite the files.
        TearDown();
    }
}

TEST_F(ReadOnlyInstallationTest, LinkInAReadOnlyFolderIsNotWrittenThrough) {
    const std::string outside = root.path() + "/outside";
    fs::create_directory(outside);
    WriteFile(outside + "/mt.mp2", kOldSound);
    // In place, a link could only be written through, so it must be refused.
    fs::create_symlink(outside + "/mt.mp2", install + "/mt.mp2");
    ReadOnly(install);
    const auto before = Snapshot(root.path());
    ExpectFailure(Run(), "Permission denied", install + "/mt.mp2");
    EXPECT_EQ(Snapshot(root.path()), before);
}

TEST_F(ReadOnlyInstallationTest, NewFileInAReadOnlyFolderFails) {
    ReadOnly(install);  // mt.mp2 is not installed yet and cannot be created
    ExpectFailure(Run(), "Permission denied", install + "/mt.mp2");
    EXPECT_FALSE(fs::exists(install + "/mt.mp2"));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kOldLibrary));
}

TEST_F(ReadOnlyInstallationTest, ReadOnlyLogGetsNoRecordAndNoSuccessMessage) {
    // The folder stays writable and only the log refuses writes, so the failure comes at the last
    // step.
    ReadOnly(install + "/st5unst.log");
    const auto before = Snapshot(install);
    ExpectFailure(Run(), "Permission denied", install + "/st5unst.log");
    EXPECT_EQ(Snapshot(install), before);  // no copies either
}

}  // namespace
}  // namespace calmora::update
