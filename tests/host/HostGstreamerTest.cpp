// The calmora program on the real engine, headless, with no display and no sound card: a video asana
// with three cues and a photo asana, made with ffmpeg at test time, played to the last VideoEnd.
#include "tools/catalogue/CatalogueBuilder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs a shell command with its output thrown away and is true only when std::system reports a
// zero status; it probes for tools and checks each generation step.
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

TEST(HostGstreamer, PlaysAGeneratedLessonToItsLastVideoEnd) {
    // Every media file in this test is made by ffmpeg, so the test is skipped rather than failed
    // when ffmpeg is not on the PATH.
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const char* bin = std::getenv("CALMORA_BIN");
    // The host command below is this folder joined with "calmora", so the test cannot go on
    // without it.
    ASSERT_NE(bin, nullptr);
    // The process id in the name keeps concurrent runs apart; the video and sound/mp2 folders are
    // where the manifest's names and the traced opens are looked up under --resources.
    const fs::path root = fs::temp_directory_path() / ("calmora-host-gst-" + std::to_string(::getpid()));
    fs::create_directories(root / "video");
    fs::create_directories(root / "sound" / "mp2");
    const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
    // Two seconds at 25 frames a second is 50 pictures, so the cues at pictures 0, 5 and 20 below
    // all fall inside the video.
    ASSERT_TRUE(Sh(ff + "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg1video -f mpeg " +
                   (root / "video" / "flow.mpg").string()));
    // One 0.4 s tone per cue name, matching the Filelen of 0.4 each cue declares.
    for (const char* s : {"a1", "a2", "a3"})
        ASSERT_TRUE(Sh(ff + "-f lavfi -i sine=frequency=440:duration=0.4 -ar 44100 -c:a mp2 " +
                       (root / "sound" / "mp2" / (std::string(s) + ".mp2")).string()));
    // A single-picture image that both photos of the second asana show.
    ASSERT_TRUE(Sh(ff + "-f lavfi -i color=c=orange:size=64x48 -frames:v 1 " + (root / "video" / "p1.png").string()));
    auto cue = [](const char* f, int s) {
        // EndPos is always ten pictures after StartPos; only the Filename and start differ between
        // cues.
        return json{{"Filename", f}, {"Action", "say"}, {"StartPos", s}, {"EndPos", s + 10}, {"Filelen", 0.4}};
    };
    // Flow is the video asana with three cues; Still is a photo asana with an empty VideoName
    // whose two photos reuse the cue sounds a1 and a2 and the same image.
    json manifest = {
        {"asanas",
         {{{"name", "Flow"},
           {"AsanaID", 1},
           {"Disp_Type", "Video"},
           {"VideoName", "flow.mpg"},
           {"cues", {cue("a1", 0), cue("a2", 5), cue("a3", 20)}}},
          {{"name", "Still"},
           {"AsanaID", 2},
           {"Disp_Type", "Photo"},
           {"VideoName", ""},
           {"photos", {{{"Mp2name", "a1"}, {"ImageName", "p1.png"}}, {{"Mp2name", "a2"}, {"ImageName", "p1.png"}}}}}}}};
    // The catalogue goes into the video folder of the resource tree, where the host opens it.
    calmora::catalogue::BuildCatalogue(manifest.dump(), (root / "video" / "REZozi.mdb").string());

    const fs::path out = root / "trace.txt";
    // Unsetting both display variables keeps any window from opening, the fakesink sink needs no
    // sound card, standard input from /dev/null means no key ever arrives, and --max-seconds 30
    // bounds a run that never ends; standard output and error share the trace file.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY CALMORA_AUDIO_SINK=fakesink " +
                            (fs::path(bin) / "calmora").string() + " --resources " + root.string() +
                            " --media gstreamer --headless --trace --max-seconds 30 Flow Still < /dev/null > " +
                            out.string() + " 2>&1";
    const int raw = std::system(cmd.c_str());
    std::stringstream trace;
    // The trace is read before the status is checked so that a failing check prints the whole run.
    trace << std::ifstream(out).rdbuf();
    const std::string text = trace.str();
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << text;

    int ends = 0, opens = 0;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        // One VideoEnd is expected per asana, so a full run of Flow and Still gives 2.
        ends += l.find(" event VideoEnd") != std::string::npos;
        // Sound files are opened as mpegVideo too; a line counts only if it is an mci command,
        // giving three cues plus two photos, 5 in all.
        opens +=
            l.find(".mp2 alias Sound type mpegVideo\"") != std::string::npos && l.find(" mci ") != std::string::npos;
        // Any traced failure, on any line, fails the test and shows that line.
        EXPECT_EQ(l.find(" fail "), std::string::npos) << l;
    }
    EXPECT_EQ(ends, 2) << text;
    EXPECT_EQ(opens, 5) << "three cues and two photos" << text;
    fs::remove_all(root);
}

// A video cut short (a broken copy) ends before its next cue: the host says why, goes on with the next
// asana, plays it to its end and exits 3.
TEST(HostGstreamer, SkipsAnAsanaWhoseVideoEndsBeforeItsNextCue) {
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const char* bin = std::getenv("CALMORA_BIN");
    ASSERT_NE(bin, nullptr);
    const fs::path root = fs::temp_directory_path() / ("calmora-host-gst-cut-" + std::to_string(::getpid()));
    fs::create_directories(root / "video");
    fs::create_directories(root / "sound" / "mp2");
    const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
    const fs::path video = root / "video" / "cut.mpg";
    ASSERT_TRUE(
        Sh(ff + "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg1video -f mpeg " + video.string()));
    // Keeps only the first two fifths of the file's bytes; the test expects this copy to end
    // before picture 45, where the second cue starts.
    fs::resize_file(video, fs::file_size(video) * 2 / 5);
    ASSERT_TRUE(Sh(ff + "-f lavfi -i sine=frequency=440:duration=0.4 -ar 44100 -c:a mp2 " +
                   (root / "sound" / "mp2" / "a1.mp2").string()));
    ASSERT_TRUE(Sh(ff + "-f lavfi -i color=c=orange:size=64x48 -frames:v 1 " + (root / "video" / "p1.png").string()));
    // Both cues play a1; only the second, at picture 45, lies past where the cut copy ends.
    auto cue = [](int s) {
        return json{{"Filename", "a1"}, {"Action", "say"}, {"StartPos", s}, {"EndPos", s + 10}, {"Filelen", 0.4}};
    };
    json manifest = {{"asanas",
                      {{{"name", "Cut"},
                        {"AsanaID", 1},
                        {"Disp_Type", "Video"},
                        {"VideoName", "cut.mpg"},
                        {"cues", {cue(0), cue(45)}}},
                       {{"name", "Still"},
                        {"AsanaID", 2},
                        {"Disp_Type", "Photo"},
                        {"VideoName", ""},
                        {"photos", {{{"Mp2name", "a1"}, {"ImageName", "p1.png"}}}}}}}};
    calmora::catalogue::BuildCatalogue(manifest.dump(), (root / "video" / "REZozi.mdb").string());

    const fs::path out = root / "trace.txt";
    const fs::path err = root / "err.txt";
    // Standard error goes to its own file here, since the reason for the skip is read from it
    // while the trace stays on standard output.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY CALMORA_AUDIO_SINK=fakesink " +
                            (fs::path(bin) / "calmora").string() + " --resources " + root.string() +
                            " --media gstreamer --headless --trace --max-seconds 30 Cut Still < /dev/null > " +
                            out.string() + " 2>" + err.string();
    const int raw = std::system(cmd.c_str());
    std::stringstream trace, said;
    trace << std::ifstream(out).rdbuf();
    said << std::ifstream(err).rdbuf();
    // The status is 3 even though Still plays to its end, because an asana was skipped on the way.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 3) << said.str();
    EXPECT_NE(said.str().find("calmora: Cut cannot go on: "), std::string::npos) << said.str();
    EXPECT_NE(said.str().find("; skipping to Still"), std::string::npos) << said.str();
    // Opening Still shows the host went on to the next name after Cut stalled.
    EXPECT_NE(trace.str().find(" call fileOpen \"Still\""), std::string::npos) << trace.str();
    EXPECT_NE(trace.str().find(" event VideoEnd"), std::string::npos) << "Still played to its end";
    fs::remove_all(root);
}

}  // namespace
