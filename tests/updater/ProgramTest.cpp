// The built CLMUpdate, copied onto a temporary update medium and run as a user would run it.
#include "TestSupport.h"
#include "UpdateRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace calmora::update {
namespace {

namespace fs = std::filesystem;
using test::EnvChanges;
using test::Pattern;
using test::ReadFile;
using test::RunProcess;
using test::WriteFile;

// Each content uses its own size and seed, so a sound, a new library and an old library can never
// pass for one another in a byte comparison.
const std::string kSound = Pattern(5'000, 11);
const std::string kNewLibrary = Pattern(200'000, 12);
const std::string kOldLibrary = Pattern(150'000, 13);

class ProgramTest : public testing::Test {
protected:
    // Lays out the files a user has: the built program copied into the medium folder next to the
    // new mt.mp2 and sync.ocx, and an installation with clm.exe and an older library but no mt.mp2
    // and no log. It also writes a profile whose [VURIRUV] DestPath names that installation.
    void SetUp() override {
        fs::create_directories(install);
        fs::create_directories(medium);
        fs::copy_file(test::UpdaterBinary(), program);
        WriteFile(medium + "/mt.mp2", kSound);
        WriteFile(medium + "/sync.ocx", kNewLibrary);
        WriteFile(install + "/clm.exe", "host program");
        WriteFile(install + "/sync.ocx", kOldLibrary);
        WriteFile(profile, "[VURIRUV]\nDestPath=" + install + "\n");
        // Decoys in the working directory: the update folder is the program's, never the current one.
        WriteFile(root.path() + "/mt.mp2", "wrong sound");
        WriteFile(root.path() + "/sync.ocx", "wrong library");
    }

    // Runs the copied program with root as its working directory. The base entries remove every
    // display variable, so messages go to the console, and both CALMORA_UPDATE_ switches, so a
    // test meets them only when it passes them itself. fileSizeLimit becomes the child's
    // RLIMIT_FSIZE.
    test::ProcessResult Run(const std::vector<std::string>& args, EnvChanges env = {},
                            std::optional<rlim_t> fileSizeLimit = std::nullopt) {
        const EnvChanges base = {{"CALMORA_PROFILE", profile},
                                 {"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt},
                                 {"QT_QPA_PLATFORM", std::nullopt},
                                 {"CALMORA_UPDATE_FAIL_AFTER", std::nullopt},
                                 {"CALMORA_UPDATE_STRICT_PERMISSIONS", std::nullopt}};
        env.insert(base.begin(), base.end());  // entries given by the test win
        return RunProcess(program, args, env, root.path(), fileSizeLimit);
    }

    // Declared first because members are initialised in declaration order and every path below is
    // built from root.path().
    test::TempDir root;
    std::string install = root.path() + "/Calmora";
    std::string medium = root.path() + "/medium";
    std::string program = medium + "/CLMUpdate";
    std::string profile = root.path() + "/win.ini";
};

TEST_F(ProgramTest, UpdatesFromItsOwnFolder) {
    // --console sends the messages to the standard streams; the program must take the new files
    // from its own folder, the medium, and not from the working directory that holds the decoys.
    const auto result = Run({"--console"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kUpdated) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), kSound));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
    // The installation had no log, so afterwards the log holds exactly one record.
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), LogRecord(install));
}

TEST_F(ProgramTest, WithoutAUsableDisplayMessagesGoToTheConsole) {
    struct Case {
        const char* what;
        EnvChanges env;
    };
    const Case cases[] = {
        {"no display", {}},
        {"unreachable X display", {{"DISPLAY", ":4242"}}},
        {"unreachable Wayland display", {{"WAYLAND_DISPLAY", "calmora-test-none"}}},
    };
    // Each environment meets two profiles. One has the section but no DestPath and gives the
    // not-installed-in-system message; the other names a folder that does not exist and gives the
    // not-installed-on-computer message. Both end with status 1 and print on standard output, even
    // without --console.
    for (const auto& c : cases) {
        WriteFile(profile, "[VURIRUV]\n");
        auto result = Run({}, c.env);
        EXPECT_EQ(result.exitStatus, 1) << c.what;
        EXPECT_EQ(result.out, std::string(kNotInstalledInSystem) + "\n") << c.what;

        WriteFile(profile, "[VURIRUV]\nDestPath=" + root.path() + "/elsewhere\n");
        result = Run({}, c.env);
        EXPECT_EQ(result.exitStatus, 1) << c.what;
        EXPECT_EQ(result.out, std::string(kNotInstalledOnComputer) + "\n") << c.what;
    }
    // Neither outcome installs anything.
    EXPECT_FALSE(fs::exists(install + "/mt.mp2"));
}

TEST_F(ProgramTest, EndlessProfileCountsAsNoValue) {
    // /dev/urandom never ends; the run must still finish, and it ends as if DestPath were not set.
    const auto result = Run({"--console"}, {{"CALMORA_PROFILE", "/dev/urandom"}});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, std::string(kNotInstalledInSystem) + "\n");
    EXPECT_FALSE(fs::exists(install + "/mt.mp2"));
}

TEST_F(ProgramTest, FailedStepIsReportedOnBothStreams) {
    struct Case {
        const char* what;
        EnvChanges env;
        bool readOnly;
        std::string report;
    };
    // The disk-full case allows the whole sound (5,000 bytes) plus half the new library (100,000),
    // so the write stops at byte 105,000, midway through sync.ocx. The read-only case makes the
    // folder and sync.ocx 0555 under strict permissions, so the removed mt.mp2 cannot be created.
    const Case cases[] = {
        {"disk full in sync.ocx",
         {{"CALMORA_UPDATE_FAIL_AFTER", std::to_string(kSound.size() + kNewLibrary.size() / 2)}},
         false,
         "Run-time error '61':\n\nDisk full\n\n" + install + "/sync.ocx: No space left on device\n"},
        {"read-only installation",
         {{"CALMORA_UPDATE_STRICT_PERMISSIONS", "1"}},
         true,
         "Run-time error '70':\n\nPermission denied\n\n" + install + "/mt.mp2: Permission denied\n"},
    };
    for (const auto& c : cases) {
        // mt.mp2 is removed so that each case starts with a file the run has to create.
        fs::remove(install + "/mt.mp2");
        const auto mode = c.readOnly ? fs::perms(0555) : fs::perms(0755);
        fs::permissions(install + "/sync.ocx", mode);
        fs::permissions(install, mode);
        const auto result = Run({"--console"}, c.env);
        // Write permission comes back before the checks, so the next case and the clean-up can
        // change the folder again.
        fs::permissions(install, fs::perms(0755));
        // Status 2 marks a failed step, as against 1 for no installation; the old library and the
        // absent log show the run was undone.
        EXPECT_EQ(result.exitStatus, 2) << c.what;
        EXPECT_EQ(result.out, c.report) << c.what;
        EXPECT_EQ(result.err, c.report) << c.what;
        EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kOldLibrary)) << c.what;
        EXPECT_FALSE(fs::exists(install + "/st5unst.log")) << c.what;
    }
}

// The reproduction of a half-written library: a folder that refuses new files, a disk that fills up.
TEST_F(ProgramTest, FailureWhileWritingInPlaceLeavesTheFilesAsTheyWere) {
    // An old mt.mp2 and an old log are put in, so all three installed files have something to
    // lose.
    const std::string oldSound = Pattern(800, 14);
    WriteFile(install + "/mt.mp2", oldSound);
    WriteFile(install + "/st5unst.log", "old record\r\n");
    // A read-only folder under strict permissions makes the program write the files in place
    // instead of through new files.
    fs::permissions(install, fs::perms(0555));
    // kept counts the old bytes saved outside the folder before anything is overwritten: 800 +
    // 150,000 = 150,800. The budget adds the sound and half the library, 150,800 + 5,000 + 100,000
    // = 255,800, so the disk fills midway through writing sync.ocx in place.
    const std::size_t kept = oldSound.size() + kOldLibrary.size();
    const auto result = Run(
        {"--console"}, {{"CALMORA_UPDATE_STRICT_PERMISSIONS", "1"},
                        {"CALMORA_UPDATE_FAIL_AFTER", std::to_string(kept + kSound.size() + kNewLibrary.size() / 2)}});
    fs::permissions(install, fs::perms(0755));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "Run-time error '61':\n\nDisk full\n\n" + install + "/sync.ocx: No space left on device\n");
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kOldLibrary));
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/mt.mp2"), oldSound));
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), "old record\r\n");
}

// A file-size limit (ulimit -f) below the library's size: the write fails like on a full disk, and the
// run is undone, whichever way the files are written, instead of being killed half-way.
TEST_F(ProgramTest, FileSizeLimitFailsTheRunWithNothingChanged) {
    struct Case {
        const char* what;
        bool inPlace;
        rlim_t limit;  // above the sound file (and, in place, the old library kept outside the folder)
    };
    // Rename way: 100,000 lets the 5,000-byte sound through but not the 200,000-byte library. In
    // place: 180,000 also covers the 150,000-byte old library kept outside, yet stays below the
    // new one, so both cases fail at sync.ocx.
    const Case cases[] = {{"rename way", false, 100'000}, {"in place", true, 180'000}};
    const std::string oldSound = Pattern(800, 14);
    const std::string report = "Run-time error '61':\n\nDisk full\n\n" + install + "/sync.ocx: File too large\n";
    for (const auto& c : cases) {
        WriteFile(install + "/mt.mp2", oldSound);
        WriteFile(install + "/st5unst.log", "old record\r\n");
        // Taken while the folder is 0755; the mode is set back to 0755 before the second snapshot,
        // so both are taken under the same mode.
        const auto before = test::Snapshot(install);
        fs::permissions(install, c.inPlace ? fs::perms(0555) : fs::perms(0755));
        const auto result = Run({"--console"}, {{"CALMORA_UPDATE_STRICT_PERMISSIONS", c.inPlace ? "1" : "0"}}, c.limit);
        fs::permissions(install, fs::perms(0755));
        EXPECT_EQ(result.exitStatus, 2) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, report) << c.what;
        // Standard error may carry more than the report, so there only its presence is checked.
        EXPECT_NE(result.err.find(report), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(test::Snapshot(install), before) << c.what;  // no temporary file either
    }
}

// Only an absolute folder names an installation: a drive letter or a relative value would be looked up
// from the working directory, which here holds such folders, each with a clm.exe.
TEST_F(ProgramTest, DestPathThatIsNotAbsoluteIsNotAnInstallation) {
    // A folder literally named C: under the working directory holds an installation, so a
    // drive-letter value resolved from there would find one; root/Calmora from SetUp does the same
    // for the relative values.
    fs::create_directories(root.path() + "/C:/Calmora");
    WriteFile(root.path() + "/C:/Calmora/clm.exe", "host program");
    for (const char* value : {"Calmora", ".\\Calmora", "C:\\Calmora", "C:/Calmora"}) {
        WriteFile(profile, "[VURIRUV]\nDestPath=" + std::string(value) + "\n");
        // The snapshot covers the whole root, profile and decoys included.
        const auto before = test::Snapshot(root.path());
        const auto result = Run({"--console"});
        EXPECT_EQ(result.exitStatus, 1) << value;
        EXPECT_EQ(result.out, std::string(kNotInstalledInSystem) + "\n") << value;
        EXPECT_EQ(test::Snapshot(root.path()), before) << value;
    }
}

TEST_F(ProgramTest, OptionsHelpVersionAndUnknown) {
    // Help and version must leave every file under root as it was.
    const auto before = test::Snapshot(root.path());
    auto result = Run({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "CLMUpdate 1.00\n");
    result = Run({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    // Help must show the usage line, all three file names, where the profile is looked up, its
    // section and key, and both options.
    for (const char* part :
         {"usage: CLMUpdate [--console] [--help] [--version]", "mt.mp2", "sync.ocx", "st5unst.log", "CALMORA_PROFILE",
          "XDG_CONFIG_HOME", "~/.config/win.ini", "[VURIRUV]", "DestPath", "--console", "--version"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part << "\n" << result.out;
    }
    EXPECT_EQ(test::Snapshot(root.path()), before);
    // A misspelt option is refused with status 2 and installs nothing.
    result = Run({"--consol"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("unknown option --consol"), std::string::npos);
    EXPECT_FALSE(fs::exists(install + "/mt.mp2"));
}

// Returns the first PATH folder that holds an executable of that name, searching /usr/bin and /bin
// when PATH is unset, or an empty string when no folder does.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// A process of this test, ended and reaped when the test ends.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Stops and reaps a process that is still running, so no child outlives the test or stays a
    // zombie.
    ~Child() {
        if (pid_ > 0 && !Exited()) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Caches the answer: once waitpid has reaped the process, a later waitpid on its id no longer
    // reports it.
    bool Exited() {
        if (!exited_) {
            exited_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        }
        return exited_;
    }

private:
    pid_t pid_;
    bool exited_ = false;
};

// Polls the file every 50 ms, at most 200 times (about 10 seconds). It returns the last content
// whether or not the text appeared, so the caller's assertion can print what did appear.
std::string WaitForText(const std::string& file, const std::string& text) {
    std::string content;
    for (int attempt = 0; attempt < 200 && content.find(text) == std::string::npos; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        content = fs::exists(file) ? ReadFile(file) : "";
    }
    return content;
}

// Blocks until pid ends and retries when a signal interrupts the wait; a process ended by a signal
// gives -1.
int ExitStatusOf(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another update holds the folder (this test, standing in for it): the program waits for its turn, and
// its clean-up keeps the temporary file of a process that still runs.
TEST_F(ProgramTest, UpdatesOfOneFolderTakeTurns) {
    // flock on the installation folder plays the other update's lock. The spawned child closes
    // inherited descriptors from 3 up, so only this descriptor holds the lock.
    const int folder = ::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    // The temporary name carries this test's own process id, which is running, so the program's
    // clean-up must leave the file in place.
    const std::string inUse = ".sync.ocx.clmupdate-" + std::to_string(::getpid()) + "-Ab12Cd";
    WriteFile(install + "/" + inUse, "being copied");
    const std::string err = root.path() + "/second.err";
    const pid_t second =
        test::StartProcess(program, {"--console"},
                           {{"CALMORA_PROFILE", profile}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                           root.path() + "/second.out", err);
    const std::string waiting = WaitForText(err, "is under way; waiting for it to end");
    EXPECT_NE(waiting.find("CLMUpdate: another update of " + install + " is under way; waiting for it to end\n"),
              std::string::npos)
        << waiting;
    // 0 from a WNOHANG wait means the second run is still alive: it waits instead of giving up.
    EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), 0);
    EXPECT_FALSE(fs::exists(install + "/mt.mp2"));
    ::close(folder);  // the turn passes

    // Closing the only descriptor released the lock, so the second run can now finish.
    EXPECT_EQ(ExitStatusOf(second), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(root.path() + "/second.out"), std::string(kUpdated) + "\n");
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), kNewLibrary));
    EXPECT_EQ(test::TempFilesIn(install), std::vector<std::string>{inUse});
}

// Two real runs started together, again and again: both succeed, and each leaves its record.
TEST_F(ProgramTest, TwoRunsAtOnceBothSucceed) {
    // 8 << 20 is 8,388,608 bytes.
    const std::string bigLibrary = Pattern(8 << 20, 15);  // a copy long enough to overlap
    WriteFile(medium + "/sync.ocx", bigLibrary);
    const EnvChanges env = {{"CALMORA_PROFILE", profile}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    // Five rounds of two runs make ten successful runs; the log started absent, so it must hold
    // exactly ten records, none lost and none merged.
    for (int round = 0; round < 5; ++round) {
        const std::string first = root.path() + "/first", second = root.path() + "/second";
        const pid_t a = test::StartProcess(program, {"--console"}, env, first + ".out", first + ".err");
        const pid_t b = test::StartProcess(program, {"--console"}, env, second + ".out", second + ".err");
        EXPECT_EQ(ExitStatusOf(a), 0) << ReadFile(first + ".out");
        EXPECT_EQ(ExitStatusOf(b), 0) << ReadFile(second + ".out");
    }
    EXPECT_TRUE(test::SameBytes(ReadFile(install + "/sync.ocx"), bigLibrary));
    std::string records;
    for (int run = 0; run < 10; ++run) {
        records += LogRecord(install);
    }
    EXPECT_EQ(ReadFile(install + "/st5unst.log"), records);
    EXPECT_TRUE(test::TempFilesIn(install).empty());
}

TEST_F(ProgramTest, ShowsAMessageBoxOnADisplay) {
    // Both tools may be missing on a build machine; without them the test is skipped instead of
    // failing.
    const std::string xvfb = FindProgram("Xvfb");
    const std::string xwininfo = FindProgram("xwininfo");
    if (xvfb.empty() || xwininfo.empty()) {
        GTEST_SKIP() << "needs Xvfb and xwininfo";
    }
    int displayPipe[2];
    ASSERT_EQ(::pipe(displayPipe), 0);
    // With -displayfd, Xvfb writes the number of the display it picked, then a newline, to the
    // pipe. The write end is passed as keepFd, so the child's descriptor clean-up leaves it open.
    Child server(test::StartProcess(xvfb, {"-displayfd", std::to_string(displayPipe[1]), "-nolisten", "tcp"}, {},
                                    root.path() + "/xvfb.out", root.path() + "/xvfb.err", displayPipe[1]));
    ::close(displayPipe[1]);
    std::string number;
    pollfd ready{displayPipe[0], POLLIN, 0};
    char c = 0;
    // The parent has closed its write end, so if Xvfb dies the read sees end of file and the loop
    // stops; each byte waits at most 20 seconds.
    while (::poll(&ready, 1, 20'000) == 1 && ::read(displayPipe[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(displayPipe[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << ReadFile(root.path() + "/xvfb.err");
    const std::string display = ":" + number;

    // Without DestPath the run has a message to give, and with a display it should show it as a
    // box.
    WriteFile(profile, "[VURIRUV]\n");
    Child updater(test::StartProcess(
        program, {}, {{"CALMORA_PROFILE", profile}, {"DISPLAY", display}, {"QT_QPA_PLATFORM", std::nullopt}},
        root.path() + "/updater.out", root.path() + "/updater.err"));
    // The box waits for its OK: it is found among the display's windows while the program still runs.
    std::string windows;
    // Polls the display's window tree up to 200 times, 100 ms apart, for a window named Calmora.
    for (int attempt = 0; attempt < 200 && windows.find("\"Calmora\"") == std::string::npos; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        windows = RunProcess(xwininfo, {"-display", display, "-root", "-tree"}, {}, "").out;
    }
    EXPECT_NE(windows.find("\"Calmora\""), std::string::npos)
        << windows << "\nCLMUpdate said: " << ReadFile(root.path() + "/updater.err");
    EXPECT_EQ(windows.find("\"Form1\""), std::string::npos) << "the form is never shown";
    // The program is still waiting for the box's OK. When the test ends, updater is destroyed
    // before server, so the program is stopped before its display goes away.
    EXPECT_FALSE(updater.Exited());
    EXPECT_EQ(ReadFile(root.path() + "/updater.out"), "");  // not on the console as well
}

}  // namespace
}  // namespace calmora::update
