// The C interface: a lesson played through calmora_player on the virtual clock with the simulated
// engine, its events queued or passed to a callback, errors as numbers with texts, the property bag,
// the host's own loop (timeout, dispatch, wakeup descriptor), and destroying a player from inside its
// own events.
#include "ControlFixture.h"
#include "VideoCntl/ServerLock.h"

#include <calmora/calmora.h>

#include <poll.h>

#include <future>
#include <map>
#include <thread>

namespace calmora::testing {
namespace {

// Formats one event as "time kind asana number/count", adding " frame N" for Held and the quoted
// text when it is not empty; for example a cue at 0 ms gives "0 CueStarted Trikonasana 1/2
// \"Breathe in\"". The names are indexed by e.kind, so their order must follow the numbering of
// the CALMORA_EVENT_* kinds.
std::string Line(const calmora_event& e) {
    static const char* const kinds[] = {"None",           "Idle",     "AsanaStarted", "CueStarted", "PhotoShown",
                                        "Held",           "Paused",   "Resumed",      "Stopped",    "MediaFailure",
                                        "PictureFailure", "NotFound", "VideoEnd"};
    std::string line = std::to_string(e.time_ms) + " " + kinds[e.kind] + " " + e.asana + " " +
                       std::to_string(e.number) + "/" + std::to_string(e.count);
    if (e.kind == CALMORA_EVENT_HELD) line += " frame " + std::to_string(e.frame);
    // text is read without a null check, so every event must carry a string, empty when there is
    // nothing to say.
    if (*e.text) line += " \"" + std::string(e.text) + "\"";
    return line;
}

// Each test gets a player on the virtual clock over the simulated engine, with the resource folder
// set but no asana name, so each test chooses what to open.
class CApiTest : public ControlTest {
protected:
    // A video asana whose second cue makes the video wait, and a photo asana of two photos.
    void SetUp() override {
        ControlTest::SetUp();
        // The first sound (6000) outlasts the stretch of video to the second cue at frame 100. In
        // kLesson the video holds at 4000 ms on frame 100 and the second cue starts at 6000, when
        // a1 ends.
        Video("flow.mpg", 500);
        Sound("a1", 6000);
        Sound("a2", 2000);
        VideoAsana("Trikonasana", 1, "flow.mpg", {Cue("a1", 0, "Breathe in"), Cue("a2", 100, "Stretch")});
        Photo("p1.png");
        Photo("p2.png");
        Sound("s", 700);
        PhotoAsana("Tadasana", 2, {PhotoRow("s", "p1.png"), PhotoRow("s", "p2.png")});
        // The catalogue and scenario must be on disk before the player is created, because the
        // player is given the scenario's path and reads the catalogue from res.
        catalogue::BuildCatalogue(manifest.dump(), catalogue::layout::NativeCataloguePath(res),
                                  catalogue::DefaultPassword, format);
        std::ofstream(root / "scenario.json") << scenario.dump(2);
        player = calmora_create_headless(CALMORA_CLOCK_VIRTUAL, ("sim:" + (root / "scenario.json").string()).c_str(),
                                         nullptr);
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(calmora_set_resourcedir(player, res.c_str()), CALMORA_OK);
    }
    void TearDown() override {
        calmora_destroy(player);
        ControlTest::TearDown();
    }

    // Returns the first non-zero error, so a refused name never reaches calmora_file_open.
    int Open(const char* name) {
        int e = calmora_set_asana_name(player, name);
        return e ? e : calmora_file_open(player);
    }

    // Waits for events until VideoEnd of the last of names (opening each next one at a VideoEnd) or
    // until the player is idle.
    std::vector<std::string> PlayQueued(const std::vector<const char*>& names) {
        // names must hold at least one entry. A timeout of -1 waits as long as needed, which on
        // the virtual clock moves time on to the next scheduled event.
        std::vector<std::string> lines;
        EXPECT_EQ(Open(names[0]), CALMORA_OK);
        std::size_t next = 1;
        for (;;) {
            const calmora_event* e = nullptr;
            EXPECT_EQ(calmora_wait_event(player, -1, &e), CALMORA_OK);
            // Idle means nothing more is scheduled; a null event is also treated as the end, to
            // avoid an endless loop.
            if (!e || e->kind == CALMORA_EVENT_IDLE) break;
            lines.push_back(Line(*e));
            if (e->kind != CALMORA_EVENT_VIDEO_END) continue;
            // Stopping at the last VideoEnd leaves the Idle event queued, which the first test
            // then reads.
            if (next == names.size()) break;
            EXPECT_EQ(Open(names[next++]), CALMORA_OK);
        }
        return lines;
    }

    calmora_player* player = nullptr;
};

// Tadasana starts at 8000 at Trikonasana's end; each photo lasts its 700 ms sound, so photo 2
// comes at 8700 and the end at 9400.
const std::vector<std::string> kLesson = {
    "0 AsanaStarted Trikonasana 0/2",      "0 CueStarted Trikonasana 1/2 \"Breathe in\"",
    "4000 Held Trikonasana 1/2 frame 100", "6000 CueStarted Trikonasana 2/2 \"Stretch\"",
    "8000 VideoEnd Trikonasana 2/2",       "8000 AsanaStarted Tadasana 0/2",
    "8000 PhotoShown Tadasana 1/2",        "8700 PhotoShown Tadasana 2/2",
    "9400 VideoEnd Tadasana 2/2"};

TEST_F(CApiTest, AHostPlaysALessonFromQueuedEventsAndFromACallbackAlike) {
    EXPECT_EQ(PlayQueued({"Trikonasana", "Tadasana"}), kLesson);
    const calmora_event* e = nullptr;
    ASSERT_EQ(calmora_wait_event(player, -1, &e), CALMORA_OK);
    EXPECT_EQ(e->kind, CALMORA_EVENT_IDLE) << "nothing is scheduled after the last VideoEnd";

    // The same lesson through a callback on a second player, moving on from inside VideoEnd's callback.
    calmora_destroy(player);
    player =
        calmora_create_headless(CALMORA_CLOCK_VIRTUAL, ("sim:" + (root / "scenario.json").string()).c_str(), nullptr);
    ASSERT_NE(player, nullptr);
    struct Host {
        calmora_player* player;
        std::vector<std::string> lines;
        std::vector<int> refused;  // what a member call returned inside a callback other than VideoEnd's
        std::string why;
        bool movedOn = false;
    } host{player, {}, {}, {}, false};
    calmora_set_event_callback(
        player,
        [](void* userdata, const calmora_event* ev) {
            auto& h = *static_cast<Host*>(userdata);
            h.lines.push_back(Line(*ev));
            // movedOn keeps Tadasana's own VideoEnd from opening it a second time.
            if (ev->kind == CALMORA_EVENT_VIDEO_END && !h.movedOn) {
                h.movedOn = true;
                EXPECT_EQ(calmora_set_asana_name(h.player, "Tadasana"), CALMORA_OK);
                EXPECT_EQ(calmora_file_open(h.player), CALMORA_OK);
            } else if (ev->kind == CALMORA_EVENT_CUE_STARTED) {
                h.refused.push_back(calmora_pause(h.player));
                h.why = calmora_last_error(h.player);
                char* name = calmora_get_asana_name(h.player);  // reading is allowed
                EXPECT_STREQ(name, "Trikonasana");
                calmora_free(name);
            }
        },
        &host);
    calmora_set_resourcedir(player, res.c_str());
    ASSERT_EQ(Open("Trikonasana"), CALMORA_OK);
    // The whole lesson runs inside this one wait, since events go to the callback and only Idle is
    // left to return.
    ASSERT_EQ(calmora_wait_event(player, -1, &e), CALMORA_OK);
    EXPECT_EQ(e->kind, CALMORA_EVENT_IDLE) << "with a callback nothing is queued";
    EXPECT_EQ(host.lines, kLesson);
    EXPECT_EQ(host.refused, (std::vector<int>{CALMORA_ERROR_ARGUMENT, CALMORA_ERROR_ARGUMENT}));
    EXPECT_NE(host.why, "") << "the refusal says why";
}

TEST_F(CApiTest, FailuresComeBackAsTheControlsNumbersWithTheirTexts) {
    // An unknown name is accepted when set; the failure shows up only when a call needs the
    // record.
    EXPECT_EQ(calmora_set_asana_name(player, "Nowhere"), CALMORA_OK);
    EXPECT_EQ(calmora_preview(player), CALMORA_ERROR_NO_RECORD);
    EXPECT_STREQ(calmora_error_text(CALMORA_ERROR_NO_RECORD), "No current record.");
    // file_open succeeds and the missing asana arrives as a NotFound event at time 0.
    EXPECT_EQ(calmora_file_open(player), CALMORA_OK) << "an unknown asana is the control's own report";
    const calmora_event* e = nullptr;
    ASSERT_EQ(calmora_wait_event(player, 0, &e), CALMORA_OK);
    EXPECT_EQ(Line(*e), "0 NotFound Nowhere 0/0");
    EXPECT_STREQ(calmora_last_error(player), "") << "a call that succeeds clears the last error";

    EXPECT_EQ(calmora_init_audio(player), CALMORA_ERROR_NO_RECORD) << "the asana not found has no photo rows";
    // Setting a folder with no catalogue succeeds. The missing catalogue is reported by the next
    // call that reads it, and its text names the catalogue file.
    EXPECT_EQ(calmora_set_resourcedir(player, (root / "none").c_str()), CALMORA_OK);
    EXPECT_EQ(calmora_ppreview(player), CALMORA_ERROR_NO_CATALOGUE);
    EXPECT_NE(std::string(calmora_last_error(player)).find("REZozi.mdb"), std::string::npos)
        << "the description names the file: " << calmora_last_error(player);

    // Misuse: null arguments, another thread, an unknown engine or clock.
    EXPECT_EQ(calmora_set_asana_name(player, nullptr), CALMORA_ERROR_ARGUMENT);
    EXPECT_EQ(calmora_file_open(nullptr), CALMORA_ERROR_ARGUMENT);
    EXPECT_EQ(calmora_wait_event(player, 0, nullptr), CALMORA_ERROR_ARGUMENT);
    // The call runs on another thread, so it is refused with ARGUMENT even though the handle is
    // valid.
    EXPECT_EQ(std::async(std::launch::async, [p = player] { return calmora_file_open(p); }).get(),
              CALMORA_ERROR_ARGUMENT);
    int error = 0;
    EXPECT_EQ(calmora_create_headless(CALMORA_CLOCK_REAL, "vlc", &error), nullptr);
    EXPECT_EQ(error, CALMORA_ERROR_ARGUMENT);
    // 7 is not a clock kind, so creation fails.
    EXPECT_EQ(calmora_create_headless(7, "sim", &error), nullptr);

    EXPECT_STREQ(calmora_error_text(0), "");
    // Any number with no text of its own gets the generic error text.
    EXPECT_STREQ(calmora_error_text(12345), "Application-defined or object-defined error");
    EXPECT_STREQ(calmora_version(), CALMORA_SYNC_VERSION);
    EXPECT_EQ(calmora_client_api_version(), static_cast<unsigned long>(CALMORA_CLIENT_API_VERSION));
}

TEST_F(CApiTest, SavedStateGoesOutAndComesBackAsKeysAndValues) {
    using Saved = std::map<std::string, std::string>;
    // calmora_save reports each stored property through the callback, which collects them into a
    // map keyed by name.
    auto save = [&] {
        Saved saved;
        EXPECT_EQ(calmora_save(
                      player,
                      [](void* userdata, const char* key, const char* value) {
                          (*static_cast<Saved*>(userdata))[key] = value;
                      },
                      &saved),
                  CALMORA_OK);
        return saved;
    };
    // Only the values that differ from their defaults are saved.
    EXPECT_EQ(save(), (Saved{{"Resourcedir", res}})) << "AsanaNaME keeps its default, which is not stored";
    const char* keys[] = {"AsanaNaME", "Other"};
    const char* values[] = {"Tadasana", "x"};
    // Load replaces the whole bag. The unknown key "Other" is dropped, and Resourcedir, which is
    // not in the bag, goes back to its default "0".
    ASSERT_EQ(calmora_load(player, keys, values, 2), CALMORA_OK);
    char* name = calmora_get_asana_name(player);
    char* folder = calmora_get_resourcedir(player);
    EXPECT_STREQ(name, "Tadasana");
    EXPECT_STREQ(folder, "0") << "a key absent from the bag takes its default";
    calmora_free(name);
    calmora_free(folder);
    EXPECT_EQ(save(), (Saved{{"AsanaNaME", "Tadasana"}}));
}

TEST_F(CApiTest, AHostLoopPollsTheWakeupDescriptorAndDispatchesWhenDue) {
    ASSERT_EQ(calmora_get_timeout(player), -1) << "nothing scheduled yet";
    const int fd = calmora_get_wakeup_fd(player);
    ASSERT_GE(fd, 0);
    auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    ASSERT_EQ(Open("Tadasana"), CALMORA_OK);
    EXPECT_TRUE(readable()) << "the start's events are queued";
    const calmora_event* e = nullptr;
    // The first event read is AsanaStarted and the second is the first photo, which empties the
    // queue.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(calmora_wait_event(player, 0, &e), CALMORA_OK);
    EXPECT_EQ(Line(*e), "0 PhotoShown Tadasana 1/2");
    EXPECT_FALSE(readable()) << "drained";
    // The next tick of the photo timer is 10 ms away.
    EXPECT_EQ(calmora_get_timeout(player), 10) << "the photo timer's next tick";

    // A timeout that passes without an event, on the virtual clock.
    ASSERT_EQ(calmora_wait_event(player, 300, &e), CALMORA_OK);
    EXPECT_EQ(e->kind, CALMORA_EVENT_NONE);
    EXPECT_EQ(calmora_get_time(player), 300);
    // The wait ends early, at 700 ms, when the second photo's sound runs out; this is before the
    // 1300 ms limit.
    ASSERT_EQ(calmora_wait_event(player, 1000, &e), CALMORA_OK);
    EXPECT_EQ(Line(*e), "700 PhotoShown Tadasana 2/2");
    // Dispatch with nothing due succeeds and leaves the descriptor unreadable.
    EXPECT_EQ(calmora_dispatch(player), CALMORA_OK);
    EXPECT_FALSE(readable()) << "nothing was due";
}

TEST_F(CApiTest, APlayerDestroyedInsideItsOwnEventsIsFreedWhenTheLibraryIsLeft) {
    struct Case {
        const char* name;
        int destroyAt;  // the event kind whose callback destroys the player
    };
    for (const Case& c :
         {Case{"in the middle of a start", CALMORA_EVENT_CUE_STARTED},
          Case{"in a hold, inside a tick", CALMORA_EVENT_HELD}, Case{"at the end", CALMORA_EVENT_VIDEO_END}}) {
        SCOPED_TRACE(c.name);
        // A case that destroyed the player left it null, so each case after the first makes a new
        // one.
        if (!player)
            player = calmora_create_headless(CALMORA_CLOCK_VIRTUAL,
                                             ("sim:" + (root / "scenario.json").string()).c_str(), nullptr);
        ASSERT_EQ(calmora_set_resourcedir(player, res.c_str()), CALMORA_OK);
        struct Host {
            calmora_player* player;
            int destroyAt;
            int after = -1;  // what a call right after the destroy returned
            int events = 0;
        } host{player, c.destroyAt};
        calmora_set_event_callback(
            player,
            [](void* userdata, const calmora_event* ev) {
                auto& h = *static_cast<Host*>(userdata);
                ++h.events;
                if (ev->kind != h.destroyAt) return;
                calmora_destroy(h.player);
                // Calls on a destroyed handle return DESTROYED while the library is still on the
                // stack; the handle is freed only when the outer call returns.
                h.after = calmora_set_asana_name(h.player, "Tadasana");
            },
            &host);
        EXPECT_EQ(Open("Trikonasana"), CALMORA_OK) << "a member call completes around the destroy";
        const calmora_event* e = nullptr;
        // If the destroy did not happen during Open, as with Held, which comes from a tick, the
        // wait drives the ticks and then reports DESTROYED with no event.
        if (host.after == -1) {
            EXPECT_EQ(calmora_wait_event(player, -1, &e), CALMORA_ERROR_DESTROYED);
            EXPECT_EQ(e, nullptr);
        }
        // The player is gone now: the call that was on the stack has returned.
        player = nullptr;
        EXPECT_EQ(host.after, CALMORA_ERROR_DESTROYED);
        // Live counts the controls still alive; zero shows the deferred free took place.
        EXPECT_EQ(ServerLock::Live(), 0) << "the control was freed";
    }
}

TEST_F(CApiTest, TheLoopCannotBeNestedInsideACallback) {
    struct Host {
        calmora_player* player;
        int nested = -1;
    } host{player};
    calmora_set_event_callback(
        player,
        [](void* userdata, const calmora_event* ev) {
            auto& h = *static_cast<Host*>(userdata);
            if (ev->kind != CALMORA_EVENT_VIDEO_END) return;
            const calmora_event* e = nullptr;
            // Waiting and dispatching inside a callback would nest the loop, so both are refused
            // with ARGUMENT.
            h.nested = calmora_wait_event(h.player, 0, &e);
            EXPECT_EQ(calmora_dispatch(h.player), CALMORA_ERROR_ARGUMENT);
        },
        &host);
    ASSERT_EQ(Open("Tadasana"), CALMORA_OK);
    const calmora_event* e = nullptr;
    // The outer wait still ends in Idle after the refused nested calls.
    ASSERT_EQ(calmora_wait_event(player, -1, &e), CALMORA_OK);
    EXPECT_EQ(e->kind, CALMORA_EVENT_IDLE);
    EXPECT_EQ(host.nested, CALMORA_ERROR_ARGUMENT);
}

}  // namespace
}  // namespace calmora::testing
