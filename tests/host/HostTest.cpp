// The calmora program end to end: simulated media on the virtual clock, read through its trace.
#include "tools/catalogue/CatalogueBuilder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What one run of the host left behind: the exit status (-1 when it did not exit normally), and
// its standard output both whole and split into lines.
struct Result {
    int status = -1;
    std::string out;
    std::vector<std::string> lines;
};

// Each test gets a fresh folder holding a resource tree with a catalogue, an image and a lesson
// file, plus a scenario for the simulated engine; TearDown deletes the folder.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("CALMORA_BIN");
        ASSERT_NE(bin, nullptr) << "CALMORA_BIN names the folder of the built programs";
        calmora = fs::path(bin) / "calmora";
        // The test's own name in the folder keeps tests of one process from sharing files.
        root = fs::temp_directory_path() / ("calmora-host-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root / "res" / "video");
        // Photos: a 1x1 PNG.
        static const unsigned char png[] = {
            0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
            0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
            0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        // Binary mode keeps the bytes exactly as listed.
        std::ofstream(root / "res" / "video" / "p.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png), sizeof png);
        auto cue = [](const char* f, int s, const char* action) {
            // Every cue gets EndPos 0 and Filelen 1; the action text is what the untraced output
            // prints after "cue 1 of 2:".
            return json{{"Filename", f}, {"Action", action}, {"StartPos", s}, {"EndPos", 0}, {"Filelen", 1}};
        };
        // Tadasana is a video with cues at pictures 0 and 50; Balasana is a photo asana with a
        // null VideoName and two photos, each tied to one of the cue sounds.
        json manifest = {
            {"asanas",
             {{{"name", "Tadasana"},
               {"AsanaID", 1},
               {"Disp_Type", "Video"},
               {"VideoName", "t.mpg"},
               {"cues", {cue("a1", 0, "Breathe in"), cue("a2", 50, "Stretch")}}},
              {{"name", "Balasana"},
               {"AsanaID", 2},
               {"Disp_Type", "Photo"},
               {"VideoName", nullptr},
               {"photos",
                {{{"Mp2name", "a1"}, {"ImageName", "p.png"}}, {{"Mp2name", "a2"}, {"ImageName", "p.png"}}}}}}}};
        calmora::catalogue::BuildCatalogue(manifest.dump(), (root / "res" / "video" / "REZozi.mdb").string());
        // The simulated engine takes each file's length from here: 250 frames at 25 fps is a 10 s
        // video, a1 lasts 1.5 s and a2 1 s; the image needs no entry.
        json scenario = {{"files",
                          {{"video/t.mpg", {{"frames", 250}, {"fps", 25}}},
                           {"sound/mp2/a1.mp2", {{"duration_ms", 1500}}},
                           {"sound/mp2/a2.mp2", {{"duration_ms", 1000}}}}}};
        std::ofstream(root / "scenario.json") << scenario.dump();
        // The lesson played when no asana names are given on the command line.
        std::ofstream(root / "res" / "lesson.txt") << "Tadasana\nBalasana\n";
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs calmora with the simulated engine on the virtual clock unless args say otherwise.
    Result Run(const std::string& args, const std::string& input = "", bool sim = true) {
        // Each run overwrites out.txt and err.txt, so a Result and Err() describe only the latest
        // run.
        const fs::path out = root / "out.txt";
        // Without --resources in args, the test's own resource folder.
        const std::string resources =
            args.find("--resources") == std::string::npos ? " --resources " + (root / "res").string() : "";
        // The input is fed to standard input through printf, so it can act as key presses; it and
        // the paths sit inside single quotes unescaped, so none may hold a single quote. With sim
        // the engine is simulated and the clock virtual, so trace times are exact milliseconds;
        // without it, args choose the media and the real clock runs.
        std::string cmd = "printf '%s' '" + input + "' | " + calmora.string() + resources +
                          (sim ? " --media sim:" + (root / "scenario.json").string() + " --clock virtual" : "") + " " +
                          args + " > " + out.string() + " 2>" + (root / "err.txt").string();
        Result r;
        int raw = std::system(cmd.c_str());
        // A run ended by a signal reports -1.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        r.out = ss.str();
        std::istringstream lines(r.out);
        // Lines are split without their newline, ready for exact comparison.
        for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
        return r;
    }
    // Keeps, in their order, the lines that contain the text anywhere.
    static std::vector<std::string> Grep(const Result& r, const std::string& what) {
        std::vector<std::string> out;
        for (const auto& l : r.lines)
            if (l.find(what) != std::string::npos) out.push_back(l);
        return out;
    }
    // Standard error of the most recent Run.
    std::string Err() const { return Slurp(root / "err.txt"); }
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Each text its own file, so that a table of cases can hold several.
    std::string Script(const std::string& text) {
        // The counter rises before use, so the first file is script1.txt; table entries call this
        // while the table is built, before any run.
        const fs::path p = root / ("script" + std::to_string(++scripts) + ".txt");
        std::ofstream(p) << text;
        return p.string();
    }

    fs::path calmora;
    fs::path root;
    int scripts = 0;
};

TEST_F(Host, PlaysTheLessonAndEndsAfterTheLastVideoEnd) {
    // The lesson given on the command line plays Tadasana twice with the photo asana between.
    auto r = Run("--trace Tadasana Balasana Tadasana");
    EXPECT_EQ(r.status, 0) << r.out;
    // a1 ends at 1.5 s, the video reaches frame 50 at 2 s, a2 ends at 3 s; the photos take 2.5 s.
    EXPECT_EQ(Grep(r, " event "),
              (std::vector<std::string>{"  3000 event VideoEnd", "  5500 event VideoEnd", "  8500 event VideoEnd"}));
    // Each asana is named and opened at the instant of the previous VideoEnd; the resource folder
    // is set once, first.
    EXPECT_EQ(Grep(r, " call "),
              (std::vector<std::string>{"     0 call Resourcedir \"" + (root / "res").string() + "\"",
                                        "     0 call AsanaNaME \"Tadasana\"", "     0 call fileOpen \"Tadasana\"",
                                        "  3000 call AsanaNaME \"Balasana\"", "  3000 call fileOpen \"Balasana\"",
                                        "  5500 call AsanaNaME \"Tadasana\"", "  5500 call fileOpen \"Tadasana\""}));
    // The fourth line of the trace closes all media before anything is opened.
    EXPECT_EQ(r.lines.at(3), "     0 mci \"close all\"");
    // The video path is the resource root followed by backslash-separated parts, exactly as the
    // host writes it.
    EXPECT_EQ(r.lines.at(5), "     0 mci \"open " + (root / "res").string() +
                                 "\\video\\t.mpg  alias video type mpegVideo  style child parent  1\"");
    // At 3000 the picture is first cleared and only then set to the photo.
    EXPECT_EQ(Grep(r, " picture ").at(1), "  3000 picture \"\"");
    EXPECT_EQ(Grep(r, " picture ").at(2), "  3000 picture \"" + (root / "res").string() + "\\video\\p.png\"");
    // Plain --trace leaves out queries; --trace=all, in the next test, adds them.
    EXPECT_TRUE(Grep(r, " query ").empty());
}

TEST_F(Host, WithoutNamesPlaysTheLessonFileAndTraceAllShowsQueries) {
    // With no names, lesson.txt supplies Tadasana and Balasana, hence two VideoEnd events.
    auto r = Run("--trace=all");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Grep(r, " event ").size(), 2u);
    EXPECT_EQ(Grep(r, "query \"status sound mode\" -> \"playing\"").front(),
              "     1 query \"status sound mode\" -> \"playing\"");
}

TEST_F(Host, ScriptedCallsRunAtTheirTimes) {
    // The pause lasts from 1000 to 3000, so the VideoEnd that came at 3000 in the first test comes
    // 2 s later, at 5000.
    auto r = Run("--trace --script " + Script("1000 Pause\n3000 Start\n") + " Tadasana");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Grep(r, "call Pause"), std::vector<std::string>{"  1000 call Pause"});
    EXPECT_EQ(Grep(r, "mci \"pause sound\""), std::vector<std::string>{"  1000 mci \"pause sound\""});
    EXPECT_EQ(Grep(r, " event "), std::vector<std::string>{"  5000 event VideoEnd"});
}

TEST_F(Host, FailuresAreTracedAndAMissingAsanaStallsTheLesson) {
    // Both the preview of an absent asana and the lesson's own attempt to open it fail, and
    // Balasana after it is never reached.
    auto r = Run("--trace --script " + Script("0 Preview Nobody\n") + " Nobody Balasana");
    EXPECT_EQ(Grep(r, " msgbox "), std::vector<std::string>{"     0 msgbox \"Asana not found - Nobody\""});
    EXPECT_EQ(Grep(r, "fail Preview"), std::vector<std::string>{"     0 fail Preview: 3021 No current record."});
    EXPECT_EQ(r.status, 3) << "nothing left to play after the missing asana";
}

TEST_F(Host, AScriptedStopInsideAFailingStartsReportEndsTheStart) {
    // No a1.mp2: the first cue's open fails, and its report runs the script's first line.
    json scenario = {
        {"files", {{"video/t.mpg", {{"frames", 250}, {"fps", 25}}}, {"sound/mp2/a2.mp2", {{"duration_ms", 1000}}}}}};
    std::ofstream(root / "scenario.json") << scenario.dump();
    // The one-second limit keeps a run that went wrong from waiting the full lesson.
    auto r = Run("--trace --script " + Script("0 StopPlay\n") + " --max-seconds 1 Tadasana");
    EXPECT_EQ(r.status, 3) << "nothing left to play";
    std::vector<std::string> after;
    bool stopped = false;
    for (const auto& l : r.lines) {
        if (stopped) after.push_back(l);
        // The flag is set after the line is looked at, so the StopPlay line itself is not
        // collected; only the lines after it are.
        stopped = stopped || l.find("call StopPlay") != std::string::npos;
    }
    EXPECT_EQ(after, std::vector<std::string>{"     0 mci \"close all\""}) << r.out;
}

TEST_F(Host, StopsAtTheTimeLimit) {
    // The limit falls before the 3 s asana ends, so no VideoEnd is traced and the run exits 3.
    auto r = Run("--trace --max-seconds 1 Tadasana");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Grep(r, " event ").empty());
    // The three calls are Resourcedir, AsanaNaME and fileOpen; reaching the limit adds no
    // StopPlay.
    EXPECT_EQ(Grep(r, "call").size(), 3u) << "no StopPlay at the end";
}

TEST_F(Host, KeysCallPauseResumeStopAndQuit) {
    // p, r and s give Pause, Start and StopPlay after the three start-up calls, six in all; q ends
    // the run with status 3.
    auto r = Run("--trace Tadasana", "prsq");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(Grep(r, " call ").size(), 6u);
    // substr(7) drops the six-wide time column and its space, since the key times on the virtual
    // clock are not checked.
    EXPECT_EQ(Grep(r, " call ").at(3).substr(7), "call Pause");
    EXPECT_EQ(Grep(r, " call ").at(4).substr(7), "call Start");
    EXPECT_EQ(Grep(r, " call ").at(5).substr(7), "call StopPlay");
}

TEST_F(Host, PreviewsRunWithTheirOwnMembers) {
    // Two previews of Balasana, one after the other; each gives its own VideoEnd and its own
    // Ppreview call.
    auto r = Run("--trace --photo-preview Balasana Balasana");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Grep(r, " event "), (std::vector<std::string>{"   400 event VideoEnd", "   800 event VideoEnd"}));
    EXPECT_EQ(Grep(r, "call Ppreview").size(), 2u);
}

// Without --trace a person reads one line per lesson event: its time, the asana, what happened.
TEST_F(Host, WithoutTraceEachLessonEventIsOneReadableLine) {
    // Each case lists every line of the untraced output, with times as minutes, seconds and
    // tenths; the Script calls run while the table is built, before any Run.
    struct Case {
        std::string args;
        std::vector<std::string> lines;
        int status;
    } cases[] = {
        {"",
         {"  0:00.0  Tadasana: video, 2 cues", "  0:00.0  Tadasana: cue 1 of 2: Breathe in",
          "  0:02.0  Tadasana: cue 2 of 2: Stretch", "  0:03.0  Tadasana: finished", "  0:03.0  Balasana: 2 photos",
          "  0:03.0  Balasana: photo 1 of 2", "  0:04.5  Balasana: photo 2 of 2", "  0:05.5  Balasana: finished"},
         0},
        {"--script " + Script("1000 Pause\n3000 Start\n") + " Tadasana",
         {"  0:00.0  Tadasana: video, 2 cues", "  0:00.0  Tadasana: cue 1 of 2: Breathe in",
          "  0:01.0  Tadasana: paused", "  0:03.0  Tadasana: resumed", "  0:04.0  Tadasana: cue 2 of 2: Stretch",
          "  0:05.0  Tadasana: finished"},
         0},
        {"--script " + Script("500 StopPlay\n") + " Balasana",
         {"  0:00.0  Balasana: 2 photos", "  0:00.0  Balasana: photo 1 of 2", "  0:00.5  Balasana: stopped"},
         3},
        {"--preview Tadasana", {"  0:00.0  Tadasana: video preview", "  0:10.0  Tadasana: finished"}, 0},
        {"--script " + Script("0 Preview Nobody\n") + " Nobody",
         {"  0:00.0  Nobody: not in the catalogue", "  0:00.0  Nobody: Preview failed: 3021 No current record."},
         3},
    };
    // In the paused case the second cue moves from 0:02.0 to 0:04.0 by the 2 s pause; the preview
    // ends at 0:10.0, the 250 frames at 25 fps.
    for (const auto& c : cases) {
        auto r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.lines, c.lines) << c.args;
    }
}

TEST_F(Host, UsageErrorsExitWithTwo) {
    struct Case {
        std::string args;
        bool sim;
    } cases[] = {{"--clock virtual Tadasana", false},    {"--bogus", true},
                 {"--media vlc Tadasana", true},         {"--script " + Script("10 Dance\n"), true},
                 {"--script /nonexistent/script", true}, {"--max-seconds soon", true}};
    // Unknown options, an unknown media name, an unknown script call, a script that cannot be read
    // and a non-numeric limit all exit 2, while --help exits 0.
    for (const auto& c : cases) EXPECT_EQ(Run(c.args, "", c.sim).status, 2) << c.args;
    EXPECT_EQ(Run("--help").status, 0);
}

// Numbers the host cannot turn into a time are usage errors that say which option or line is wrong.
TEST_F(Host, OutOfRangeNumbersAreUsageErrorsNamingTheirPlace) {
    // Each case expects status 2 and a message on standard error naming the option or script line;
    // non-finite, negative and too-large values are all refused.
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"--max-seconds nan", "--max-seconds takes a number of seconds from 0 to 1000000000, not 'nan'"},
        {"--max-seconds inf", "not 'inf'"},
        {"--max-seconds 1e300", "not '1e300'"},
        {"--max-seconds -1", "not '-1'"},
        {"--max-seconds 1000000001", "not '1000000001'"},
        {"--script " + Script("0 Pause\n99999999999999999999 Start\n"),
         "script line 2: time out of range (at most 1000000000000 ms): 99999999999999999999 Start"},
        {"--script " + Script("1000000000001 Start\n"), "script line 1: time out of range"},
    };
    for (const auto& c : cases) {
        auto r = Run(c.args + " Tadasana");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(Err().find(c.says), std::string::npos) << c.args << ": " << Err();
    }
    // The largest accepted values still run.
    EXPECT_EQ(Run("--max-seconds 1e9 --script " + Script("1000000000000 Pause\n") + " Tadasana").status, 0) << Err();
}

TEST_F(Host, VersionNamesThePlayerControlsVersionAndNoFolderNeedsAWindow) {
    auto r = Run("--version");
    EXPECT_EQ(r.status, 0);
    // The version line is "calmora " followed by the version macro the build defines, and nothing
    // else.
    EXPECT_EQ(r.out, std::string("calmora ") + CALMORA_SYNC_VERSION + "\n");
    // Without arguments only a window can go on (it asks for a folder); without a display that is a
    // usage error.
    for (const char* args : {"", " --headless"}) {
        // Without a display, neither with nor without --headless can a folder be asked for, so a
        // missing --resources exits 2.
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + calmora.string() + args + " >/dev/null 2>" +
                                (root / "err.txt").string();
        const int raw = std::system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << args;
        EXPECT_NE(Err().find("--resources DIR is required without a window"), std::string::npos) << Err();
    }
}

// On the real clock the host ends as soon as nothing can happen any more, and says why.
TEST_F(Host, RealClockEndsWhenNothingCanPlay) {
    // The media stays simulated but no virtual clock is given, so the host runs on real time.
    const std::string real = "--headless --media sim:" + (root / "scenario.json").string() + " ";
    struct Case {
        std::string args;
        int status;
        std::string says;  // on standard error
    } cases[] = {
        {"--resources /nonexistent Tadasana", 2, "the resource folder /nonexistent does not exist"},
        // No names and no lesson.txt.
        {"--resources " + (root / "empty").string(), 2, "nothing to play: give asana names or list them in"},
        // The asana is missing: its box, and then no timer, no media, nothing queued.
        {real + "Nobody", 3, "nothing is left to play: no timer is enabled, no call is queued, no media is open"},
        // The script still holds a call: the host waits for it, and it plays the lesson to its end.
        {real + "--script " + Script("300 fileOpen Tadasana\n") + " Nobody", 0, ""},
        // Paused with the media open and no key to come (standard input ended): nothing can resume it.
        {real + "--script " + Script("200 Pause\n") + " Tadasana", 3, "no key can come to resume the open media"},
    };
    // Made after the table, whose entries only name this folder.
    fs::create_directories(root / "empty");
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        // The real clock is used, so each case must end on its own well under its 20 s limit.
        auto r = Run(c.args + " --max-seconds 20", "", false);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << Err();
        EXPECT_NE(Err().find(c.says), std::string::npos) << c.args << ": " << Err();
        // A run taking 10 s or more means the host waited for the limit instead of seeing that
        // nothing could happen.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.args << ": it waited for the time limit";
    }
}

// An asana that cannot go on (here the video ends at frame 25, before the next cue at 50): --on-stall
// skip (the default) says why and plays the next name, stop ends at once, wait runs to the time limit.
TEST_F(Host, AnAsanaThatCannotGoOnIsSkippedStoppedOrWaitedFor) {
    // The video has only 25 pictures, one second, so it ends before the second cue at picture 50.
    json shortVideo = {{"files",
                        {{"video/t.mpg", {{"frames", 25}, {"fps", 25}}},
                         {"sound/mp2/a1.mp2", {{"duration_ms", 1500}}},
                         {"sound/mp2/a2.mp2", {{"duration_ms", 1000}}}}}};
    std::ofstream(root / "short.json") << shortVideo.dump();
    const std::string media = "--media sim:" + (root / "short.json").string() + " ";
    const std::string why = "Tadasana cannot go on: the video ended at picture 25 before the next cue at 50";
    struct Case {
        std::string args;
        int status;
        std::vector<std::string> calls;  // after the first three
        std::vector<std::string> says;   // on standard error
    } cases[] = {
        {"--trace Tadasana Balasana",
         3,
         {"  1500 call AsanaNaME \"Balasana\"", "  1500 call fileOpen \"Balasana\""},
         {"calmora: " + why + "; skipping to Balasana\n", "calmora: the lesson ended with 1 asana skipped\n"}},
        {"--trace --on-stall skip Balasana Tadasana",
         3,
         {"  2500 call AsanaNaME \"Tadasana\"", "  2500 call fileOpen \"Tadasana\""},
         {"calmora: " + why + "; it was the last asana\n"}},
        {"--trace --on-stall=stop Tadasana Balasana", 3, {}, {"calmora: " + why + "; stopping\n"}},
        {"--trace --on-stall wait --max-seconds 20 Tadasana Balasana",
         3,
         {},
         {"calmora: time limit reached before the lesson ended\n"}},
    };
    for (const auto& c : cases) {
        auto r = Run(media + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        auto calls = Grep(r, " call ");
        // The first three calls are Resourcedir, AsanaNaME and fileOpen for the first asana; the
        // bound keeps a short trace from being erased past its end.
        calls.erase(calls.begin(), calls.begin() + std::min<std::size_t>(3, calls.size()));
        EXPECT_EQ(calls, c.calls) << c.args;
        for (const auto& line : c.says) EXPECT_NE(Err().find(line), std::string::npos) << c.args << ": " << Err();
        // Waiting gives no reason on standard error; the run only reaches the time limit.
        if (c.args.find("wait") != std::string::npos) {
            EXPECT_EQ(Err().find("cannot go on"), std::string::npos) << Err();
        }
        const auto stalled = Grep(r, " stalled ");
        // Whatever the mode, the stall is traced exactly once, with the asana and its reason.
        ASSERT_EQ(stalled.size(), 1u) << c.args;
        EXPECT_EQ(stalled[0].substr(7),
                  "stalled \"Tadasana\": the video ended at picture 25 before the next cue at 50");
    }
    // Without --trace, the reason is a line of the lesson's own.
    auto r = Run(media + "Tadasana");
    EXPECT_EQ(Grep(r, "cannot go on"),
              std::vector<std::string>{"  0:01.5  Tadasana: cannot go on: the video ended at picture 25 before the "
                                       "next cue at 50"});
}

// The terminal names a catalogue that cannot be opened, and a lesson file in capitals is found.
TEST_F(Host, NamesACatalogueThatCannotBeOpenedAndFindsTheLessonFileInAnyCase) {
    // The lesson file is looked up whatever the case of its name, so the run still plays both
    // asanas.
    fs::rename(root / "res" / "lesson.txt", root / "res" / "LESSON.TXT");
    auto r = Run("--trace");
    EXPECT_EQ(r.status, 0) << Err();
    EXPECT_EQ(Grep(r, " event ").size(), 2u);

    const fs::path catalogue = root / "res" / "video" / "REZozi.mdb";
    const std::string named =
        "calmora: the catalogue " + (root / "res").string() + "/video/REZozi.mdb cannot be opened: ";
    // Each of the three broken catalogues below gives its own reason after the same prefix.
    fs::remove(catalogue);
    Run("Tadasana");
    EXPECT_NE(Err().find(named + "it is missing (3024 "), std::string::npos) << Err();
    // Bytes that are not a catalogue at all.
    std::ofstream(catalogue) << std::string(8192, 'x');
    Run("Tadasana");
    EXPECT_NE(Err().find(named + "it is damaged or not a catalogue (3343 "), std::string::npos) << Err();
    // A valid, empty catalogue built with a third argument other than the one the player uses,
    // reported as a wrong password.
    calmora::catalogue::BuildCatalogue(R"({"asanas": []})", catalogue.string(), "not ours");
    Run("Tadasana");
    EXPECT_NE(Err().find(named + "its password is not the one this player knows (3031 "), std::string::npos) << Err();
}

// Ctrl+C, SIGTERM and SIGHUP on a terminal: the control is stopped, the terminal is as it was before
// the run, and the status is 128 + the signal's number.
TEST_F(Host, SignalsStopTheControlAndRestoreTheTerminal) {
    // The run is repeated for each signal, each with a fresh pseudo-terminal.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        // The terminal's settings before the run, to compare with after it.
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        const std::string out = (root / "out.txt").string();
        const std::string res = (root / "res").string();
        const std::string media = "sim:" + (root / "scenario.json").string();
        const std::string bin = calmora.string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child starts a new session and takes the terminal as its controlling terminal and
        // standard input, so the host sees a real terminal; output and errors go to the trace
        // file.
        if (pid == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execl(bin.c_str(), bin.c_str(), "--headless", "--trace", "--resources", res.c_str(), "--media",
                    media.c_str(), "--max-seconds", "30", "Tadasana", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the host has the terminal in single-key mode and has started the asana.
        termios during{};
        bool raw = false;
        // Polls every 10 ms for up to 5 s until canonical mode is off and the first sound has
        // started playing, so the signal arrives mid-lesson.
        for (int i = 0; i < 500 && !raw; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            raw = ::tcgetattr(slave, &during) == 0 && !(during.c_lflag & ICANON) &&
                  Slurp(out).find("mci \"play sound\"") != std::string::npos;
        }
        EXPECT_TRUE(raw) << "the host never took the terminal";
        ::kill(pid, sig);
        int raw_status = 0;
        ASSERT_EQ(::waitpid(pid, &raw_status, 0), pid);
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        ::close(master);
        ::close(slave);
        // The host must catch the signal and exit itself, not be killed by it, for its status to
        // be 128 plus the signal.
        ASSERT_TRUE(WIFEXITED(raw_status)) << "ended by a signal instead of exiting";
        EXPECT_EQ(WEXITSTATUS(raw_status), 128 + sig);
        // Every flag set and control character must be back as they were before the run.
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
        // The last call is the StopPlay the signal brought, and it closed everything.
        const std::string trace = Slurp(out);
        // The last StopPlay is the one the signal brought; after it the media are all closed and
        // no further call follows.
        const auto stop = trace.rfind("call StopPlay");
        ASSERT_NE(stop, std::string::npos) << trace;
        EXPECT_NE(trace.find("mci \"close all\"", stop), std::string::npos) << trace;
        EXPECT_EQ(trace.find(" call ", stop + 1), std::string::npos) << trace;
    }
}

}  // namespace
