// The lesson events a host's display reads: what starts, which cue or photo is current, holds, pauses,
// failures and the end, each at its moment in virtual time.
#include "ControlFixture.h"
#include "tests/control/media/MediaTestSupport.h"

namespace calmora::testing {
namespace {

class LessonEventTest : public ControlTest {
protected:
    // Three cues at frames 0, 250 and 600 of a 25 fps video: the video waits at frame 250 (10 s) for
    // a1 (12 s), and reaches frame 600 (26 s) after a2 has ended (no wait, so no hold). Four photos of
    // 700 ms each.
    void Content() {
        Video("flow.mpg", 1000);
        Sound("a1", 12000);
        Sound("a2", 11600);
        Sound("a3", 5000);
        VideoAsana("Trikonasana", 12, "flow.mpg",
                   {Cue("a1", 0, "Breathe in"), Cue("a2", 250, "Stretch"), Cue("a3", 600, "Rest")});
        for (int i = 1; i <= 4; ++i) Photo("p" + std::to_string(i) + ".png");
        Sound("s", 700);
        PhotoAsana(
            "Tadasana", 2,
            {PhotoRow("s", "p1.png"), PhotoRow("s", "p2.png"), PhotoRow("s", "p3.png"), PhotoRow("s", "p4.png")});
        Place();
    }
};

TEST_F(LessonEventTest, EachWayOfPlayingTellsItsSteps) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a video asana with three cues",
         [this] { Open("Trikonasana"); },
         {"0 AsanaStarted Trikonasana video 0/3", "0 CueStarted Trikonasana video 1/3 \"Breathe in\"",
          "10000 Held Trikonasana video 1/3 frame 250", "12000 CueStarted Trikonasana video 2/3 \"Stretch\"",
          "26000 CueStarted Trikonasana video 3/3 \"Rest\"", "31000 VideoEnd Trikonasana video 3/3"}},
        {"a photo asana",
         [this] { Open("Tadasana"); },
         {"0 AsanaStarted Tadasana photo 0/4", "0 PhotoShown Tadasana photo 1/4", "700 PhotoShown Tadasana photo 2/4",
          "1400 PhotoShown Tadasana photo 3/4", "2100 PhotoShown Tadasana photo 4/4",
          "2800 VideoEnd Tadasana photo 4/4"}},
        {"a video preview: the video alone, no cues",
         [this] {
             control->put_AsanaNaME("Trikonasana");
             control->Preview();
         },
         {"0 AsanaStarted Trikonasana video-preview 0/0", "40000 VideoEnd Trikonasana video-preview 0/0"}},
        {"a preview of a photo asana is a photo preview",
         [this] {
             control->put_AsanaNaME("Tadasana");
             control->Preview();
         },
         {"0 AsanaStarted Tadasana photo-preview 0/4", "0 PhotoShown Tadasana photo-preview 1/4",
          "200 PhotoShown Tadasana photo-preview 2/4", "400 PhotoShown Tadasana photo-preview 3/4",
          "600 PhotoShown Tadasana photo-preview 4/4", "800 VideoEnd Tadasana photo-preview 4/4"}},
        {"pause, resume and stop name the cue they come in",
         [this] {
             Open("Trikonasana");
             runtime->Advance(3000);
             control->Pause();
             runtime->Advance(1000);
             control->Start();
             runtime->Advance(10000);
             control->StopPlay();
         },
         {"0 AsanaStarted Trikonasana video 0/3", "0 CueStarted Trikonasana video 1/3 \"Breathe in\"",
          "3000 Paused Trikonasana video 1/3", "4000 Resumed Trikonasana video 1/3",
          "11000 Held Trikonasana video 1/3 frame 250", "13000 CueStarted Trikonasana video 2/3 \"Stretch\"",
          "14000 Stopped Trikonasana video 2/3"}},
        {"an asana that is not there", [this] { Open("Nobody"); }, {"0 NotFound Nobody video 0/0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        manifest = json();
        site.events.clear();
        site.log.clear();
        Content();
        c.run();
        runtime->Advance(60000);
        EXPECT_EQ(site.events, c.events);
    }
}

// A sound that cannot be opened is reported with its command and reason, and so is the play that
// follows; the cue still counts as started once its sound was opened (the control goes on as if it played) and the video waits
// at the next cue's frame for a sound that never ends.
TEST_F(LessonEventTest, AMediaFailureNamesItsCommandAndReason) {
    Video("v.mpg", 500);
    Sound("a1", 1000);
    VideoAsana("Broken", 7, "v.mpg", {Cue("missing", 0, "Silence"), Cue("a1", 25, "Breathe out")});
    Place();
    Open("Broken");
    runtime->Advance(5000);
    std::vector<std::string> withoutReasons;
    for (const auto& e : site.events) {
        const auto quoteColon = e.find("\": ");
        withoutReasons.push_back(quoteColon == std::string::npos ? e : e.substr(0, quoteColon + 1));
        if (quoteColon != std::string::npos) {
            EXPECT_GT(e.size(), quoteColon + 3) << "a reason follows: " << e;
        }
    }
    EXPECT_EQ(withoutReasons, (std::vector<std::string>{
                                  "0 AsanaStarted Broken video 0/2",
                                  "0 MediaFailure Broken video 0/2 \"" + OpenSound("missing") + "\"",
                                  "0 CueStarted Broken video 1/2 \"Silence\"",
                                  "0 MediaFailure Broken video 1/2 \"play sound\"",
                                  "1000 Held Broken video 1/2 frame 25",
                                  "1000 Stalled Broken video 1/2 frame 25: The sound 'missing.mp2' could not be "
                                  "opened: the file is missing. (" +
                                      res + "/sound/mp2/missing.mp2)",
                              }));
    EXPECT_EQ(site.videoEnds, 0);
}

// An asana that cannot go on is told once, at the tick that finds nothing playing, with the reason in
// words; the control itself does what it always did (its timer polls on).
TEST_F(LessonEventTest, AnAsanaThatCannotGoOnIsToldOnceWithItsReason) {
    // "{res}" stands for the resource folder of the case.
    struct Case {
        const char* name;
        std::function<void()> content;  // the asana is "Stuck"
        std::function<void()> during;   // run at 1500 ms
        std::vector<std::string> stalls;
    };
    const Case cases[] = {
        {"a video that ends before the next cue's frame (a truncated file)",
         [this] {
             Video("short.mpg", 99);  // 3960 ms
             Sound("a1", 2000);
             Sound("a2", 1000);
             VideoAsana("Stuck", 1, "short.mpg", {Cue("a1", 0), Cue("a2", 120)});
         },
         {},
         {"3960 Stalled Stuck video 1/2 frame 99: the video ended at picture 99 before the next cue at 120"}},
        {"a sound deleted before its cue: the video is held at the cue after it",
         [this] {
             Video("v.mpg", 500);
             Sound("a1", 1000);
             Sound("a3", 1000);
             std::ofstream(root / "res" / "sound" / "mp2" / "gone.mp2", std::ios::binary)
                 .write(reinterpret_cast<const char*>(media::testing::AudioFrames(42).data()), 42 * 384);
             VideoAsana("Stuck", 1, "v.mpg", {Cue("a1", 0), Cue("gone", 50), Cue("a3", 100)});
         },
         [this] { fs::remove(root / "res" / "sound" / "mp2" / "gone.mp2"); },
         {"4000 Stalled Stuck video 2/3 frame 100: The sound 'gone.mp2' could not be opened: the file is missing. ({res}/sound/mp2/gone.mp2)"}},
        {"a missing video: the stall comes when the first sound ends",
         [this] {
             Sound("a1", 1000);
             Sound("a2", 1000);
             VideoAsana("Stuck", 1, "nowhere.mpg", {Cue("a1", 0), Cue("a2", 50)});
         },
         {},
         {"1000 Stalled Stuck video 1/2 frame 0: The video 'nowhere.mpg' could not be opened: the file is missing. ({res}/video/nowhere.mpg)"}},
        {"a photo whose sound is missing: at the first tick",
         [this] {
             Photo("p.png");
             PhotoAsana("Stuck", 1, {PhotoRow("silent", "p.png"), PhotoRow("silent", "p.png")});
         },
         {},
         {"10 Stalled Stuck photo 1/2 frame 0: The sound 'silent.mp2' could not be opened: the file is missing. ({res}/sound/mp2/silent.mp2)"}},
        {"the host's Pause and Start make a stall new: it is told again",
         [this] {
             Video("short.mpg", 25);
             Sound("a1", 500);
             VideoAsana("Stuck", 1, "short.mpg", {Cue("a1", 0), Cue("a1", 120)});
         },
         [this] {
             control->Pause();
             control->Start();
         },
         {"1000 Stalled Stuck video 1/2 frame 25: the video ended at picture 25 before the next cue at 120",
          "1501 Stalled Stuck video 1/2 frame 25: the video ended at picture 25 before the next cue at 120"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        manifest = json();
        site.events.clear();
        site.videoEnds = 0;
        c.content();
        Place();
        Open("Stuck");
        runtime->Advance(1500);
        if (c.during) c.during();
        runtime->Advance(60000);
        std::vector<std::string> stalls;
        for (const auto& e : site.events)
            if (e.find(" Stalled ") != std::string::npos) stalls.push_back(e);
        std::vector<std::string> expected = c.stalls;
        for (auto& line : expected)
            if (auto at = line.find("{res}"); at != std::string::npos) line.replace(at, 5, res);
        EXPECT_EQ(stalls, expected);
        EXPECT_EQ(site.videoEnds, 0);
        EXPECT_TRUE(control->Timer1->Enabled() || control->Timer2->Enabled()) << "the control polls on";
    }
}

// Nothing else stalls: a lesson that goes on, a preview, a photo preview, and an asana stopped or paused
// by the host.
TEST_F(LessonEventTest, ALessonThatGoesOnOrIsHeldByTheHostNeverStalls) {
    Content();
    const std::function<void()> runs[] = {
        [this] { Open("Trikonasana"); },
        [this] { Open("Tadasana"); },
        [this] {
            control->put_AsanaNaME("Trikonasana");
            control->Preview();
        },
        [this] {
            control->put_AsanaNaME("Tadasana");
            control->Ppreview();
        },
        [this] {
            Open("Trikonasana");
            runtime->Advance(500);
            control->Pause();
        },
        [this] {
            Open("Tadasana");
            runtime->Advance(500);
            control->StopPlay();
        },
    };
    for (const auto& run : runs) {
        run();
        runtime->Advance(60000);
    }
    for (const auto& e : site.events) EXPECT_EQ(e.find(" Stalled "), std::string::npos) << e;
}

}  // namespace
}  // namespace calmora::testing
