// The C interface on the real clock with the GStreamer engine: a lesson made with ffmpeg at test time
// plays to its VideoEnd whether the host waits in calmora_wait_event or runs its own poll loop. The
// cue timer's quiet ticks wait for the media's notices in the first loop; the second cannot see those
// notices and must still never be left waiting for a tick that does not come.
#include "tools/catalogue/CatalogueBuilder.h"

#include <calmora/calmora.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// GLib and GStreamer keep one-time allocations (type system, plug-in registry) until the process
// ends; they are not leaks of the player.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\nleak:/gstreamer-1.0/\n";
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class CApiGstreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
        ::setenv("CALMORA_AUDIO_SINK", "fakesink", 1);
        root_ = fs::temp_directory_path() / ("calmora-capi-gst-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "video");
        fs::create_directories(root_ / "sound" / "mp2");
        const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
        ASSERT_TRUE(Sh(ff + "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg1video -f mpeg " +
                       (root_ / "video" / "flow.mpg").string()));
        // The first sound outlasts the stretch to the second cue: the video waits there.
        for (auto [name, seconds] : {std::pair{"a1", "0.8"}, std::pair{"a2", "0.3"}})
            ASSERT_TRUE(Sh(ff + "-f lavfi -i sine=frequency=440:duration=" + seconds + " -ar 44100 -c:a mp2 " +
                           (root_ / "sound" / "mp2" / (std::string(name) + ".mp2")).string()));
        auto cue = [](const char* file, int start) {
            return json{
                {"Filename", file}, {"Action", "say"}, {"StartPos", start}, {"EndPos", start + 5}, {"Filelen", 0.5}};
        };
        const json manifest = {{"asanas",
                                {{{"name", "Flow"},
                                  {"AsanaID", 1},
                                  {"Disp_Type", "Video"},
                                  {"VideoName", "flow.mpg"},
                                  {"cues", {cue("a1", 0), cue("a2", 10)}}}}}};
        calmora::catalogue::BuildCatalogue(manifest.dump(), (root_ / "video" / "REZozi.mdb").string());
        player_ = calmora_create_headless(CALMORA_CLOCK_REAL, "gstreamer", nullptr);
        ASSERT_NE(player_, nullptr);
        ASSERT_EQ(calmora_set_resourcedir(player_, root_.c_str()), CALMORA_OK);
        ASSERT_EQ(calmora_set_asana_name(player_, "Flow"), CALMORA_OK);
    }
    void TearDown() override {
        if (player_) calmora_destroy(player_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    // The kinds of the events up to VideoEnd, collected by `next` (false: given up).
    std::vector<int> PlayToVideoEnd(const std::function<bool(const calmora_event**)>& next) {
        std::vector<int> kinds;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const calmora_event* e = nullptr;
            if (!next(&e)) break;
            if (!e || e->kind == CALMORA_EVENT_NONE) continue;
            kinds.push_back(e->kind);
            if (e->kind == CALMORA_EVENT_VIDEO_END || e->kind == CALMORA_EVENT_IDLE) break;
        }
        return kinds;
    }

    fs::path root_;
    calmora_player* player_ = nullptr;
};

const std::vector<int> kLesson = {CALMORA_EVENT_ASANA_STARTED, CALMORA_EVENT_CUE_STARTED, CALMORA_EVENT_HELD,
                                  CALMORA_EVENT_CUE_STARTED, CALMORA_EVENT_VIDEO_END};

TEST_F(CApiGstreamerTest, ALessonPlaysToItsEndWhileTheHostWaitsForEvents) {
    ASSERT_EQ(calmora_file_open(player_), CALMORA_OK);
    const auto kinds =
        PlayToVideoEnd([&](const calmora_event** e) { return calmora_wait_event(player_, 5000, e) == CALMORA_OK; });
    EXPECT_EQ(kinds, kLesson);
}

TEST_F(CApiGstreamerTest, ALessonPlaysToItsEndInTheHostsOwnPollLoop) {
    ASSERT_EQ(calmora_file_open(player_), CALMORA_OK);
    const auto kinds = PlayToVideoEnd([&](const calmora_event** e) {
        // The host's loop: asleep on the wakeup descriptor for the player's timeout, then dispatch
        // and collect what was queued. A tick that never comes would cost 3 s a picture here.
        const int64_t timeout = calmora_get_timeout(player_);
        pollfd p{calmora_get_wakeup_fd(player_), POLLIN, 0};
        ::poll(&p, 1, timeout < 0 || timeout > 3000 ? 3000 : static_cast<int>(timeout));
        if (calmora_dispatch(player_) != CALMORA_OK) return false;
        return calmora_wait_event(player_, 0, e) == CALMORA_OK;
    });
    EXPECT_EQ(kinds, kLesson);
}

}  // namespace
