// Video asanas: the start, the cue timer, the end, in virtual time on simulated media.
#include "ControlFixture.h"

namespace calmora::testing {
namespace {

// Shares a three-cue lesson whose timing several tests trace in wall-clock milliseconds.
class VideoAsanaTest : public ControlTest {
protected:
    // Three cues at frames 0, 250 and 600 of a 25 fps video: a1 outlasts the video's way to frame 250
    // (the video waits), a2 ends at frame 540 (the video runs on without sound to 600).
    void ThreeCues() {
        // 1000 frames at 25 fps last 40 s, so the video is still running when the lesson ends at
        // 31 s.
        Video("flow.mpg", 1000);
        Sound("a1", 12000);
        Sound("a2", 11600);
        Sound("a3", 5000);
        // The cues are timed as follows. a1 holds the video at frame 250 from 10 s to 12 s. a2
        // then runs 11.6 s to 23.6 s, when the video is at frame 540. Frame 600 comes at 26 s, and
        // a3 ends at 31 s.
        VideoAsana("Tadasana", 12, "flow.mpg", {Cue("a1", 0), Cue("a2", 250), Cue("a3", 600)});
        Place();
    }
};

// Opening reads the second row ahead, so after the start SoundName, CueStart and the recordset
// cursor already describe a2 while a1 is playing.
TEST_F(VideoAsanaTest, StartSendsItsCommandsInOrderAndReadsTheSecondCueAhead) {
    ThreeCues();
    Open("Tadasana");
    EXPECT_EQ(Commands(), (std::vector<std::string>{
                              "close all",
                              OpenVideo("flow.mpg"),
                              "set video time format frames",
                              OpenSound("a1"),
                              "play video",
                              "pause video",
                              "play sound",
                              "play video",
                          }));
    EXPECT_EQ(control->SoundName, "a2");
    EXPECT_EQ(control->CueStart, 250);
    EXPECT_EQ(control->SoundState, "Playing");
    EXPECT_EQ(control->VideoState, "Playing");
    EXPECT_EQ(control->VideoMode, vbTrue);
    EXPECT_EQ(control->VideoPreview, vbFalse);
    EXPECT_TRUE(control->Timer1->Enabled());
    EXPECT_FALSE(control->Timer2->Enabled());
    EXPECT_EQ(control->AsanaRs->Fields("Filename").asString(), "a2");
}

TEST_F(VideoAsanaTest, ThreeCuesPlayInStepWithTheVideoAndEndOnce) {
    ThreeCues();
    Open("Tadasana");
    runtime->Advance(40000);
    // Over the 2000 ms hold, from 10000 through 12000 ms, the video is paused 2001 times before a1
    // ends.
    EXPECT_EQ(Commands(1), (std::vector<std::string>{
                               // frame 250 at 10 s: held, re-paused on every tick until a1 ends at 12 s
                               "pause video (x2001)",
                               "close sound",
                               OpenSound("a2"),
                               "play sound",
                               "play video",
                               // a2 ends at frame 540; frame 600 is reached at 26 s: halt and go on at once
                               "pause video",
                               "close sound",
                               OpenSound("a3"),
                               "play sound",
                               "play video",
                               // last cue: nothing halts the video; a3 ends at 31 s
                               "close sound",
                           }));
    EXPECT_EQ(Lines("event"), (std::vector<std::string>{"31000 event VideoEnd"}));
    // The first 8 lines are the start commands and the next 2001 are pauses, so the line after
    // them, close sound, is logged at 12000 ms.
    EXPECT_EQ(Lines("mci").at(8 + 2001).substr(0, 6), "12000 ");
    EXPECT_FALSE(control->Timer1->Enabled());
    EXPECT_EQ(control->CuesDone, vbTrue);
    // CuesDone True with CueStart -10 is the state left once the last cue has started.
    EXPECT_EQ(control->CueStart, -10);
    EXPECT_EQ(control->VideoState, "Pause");
    EXPECT_EQ(control->SoundState, "Stopped");
    // The catalogue was already closed when the list ran out, so closing it again throws.
    EXPECT_THROW(control->AsanaDb->Close(), RuntimeError) << "closed at the end of the list";
}

// 5000 frames outlast the lesson. Frame 25 comes at 1 s and is held for 1001 pauses until b1 ends
// at 2 s. b2 then runs 3 s and ends the lesson at 5 s.
TEST_F(VideoAsanaTest, TwoRowsEndWhenTheSecondSoundEndsWhileTheVideoPlaysOn) {
    Video("v.mpg", 5000);
    Sound("b1", 2000);
    Sound("b2", 3000);
    VideoAsana("Vrikshasana", 3, "v.mpg", {Cue("b1", 0), Cue("b2", 25)});
    Place();
    Open("Vrikshasana");
    runtime->Advance(10000);
    // frame 25 at 1 s: held until b1 ends at 2 s; b2 ends at 5 s.
    EXPECT_EQ(Commands(1), (std::vector<std::string>{"pause video (x1001)", "close sound", OpenSound("b2"),
                                                     "play sound", "play video", "close sound"}));
    EXPECT_EQ(Lines("event"), (std::vector<std::string>{"5000 event VideoEnd"}));
}

// With a single row, CuesDone is set at open. Its sound starts at once rather than at frame 10,
// and its end at 1500 ms ends the lesson.
TEST_F(VideoAsanaTest, OneRowPlaysItsSoundOnceAndEndsAfterIt) {
    Video("v.mpg", 5000);
    Sound("only", 1500);
    VideoAsana("Savasana", 4, "v.mpg", {Cue("only", 10)});
    Place();
    Open("Savasana");
    EXPECT_EQ(control->CuesDone, vbTrue);
    EXPECT_EQ(control->CueStart, -10);
    runtime->Advance(5000);
    EXPECT_EQ(Commands(1), (std::vector<std::string>{"close sound"})) << "no halt at the row's own frame, no replay";
    EXPECT_EQ(Lines("event"), (std::vector<std::string>{"1500 event VideoEnd"}));
}

// With no rows, the video is opened and set to frames but never played. No timer runs and no end
// is raised.
TEST_F(VideoAsanaTest, EmptyCueListPlaysNothing) {
    Video("v.mpg", 100);
    VideoAsana("Empty", 5, "v.mpg", json::array());
    Place();
    Open("Empty");
    runtime->Advance(2000);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"close all", OpenVideo("v.mpg"), "set video time format frames"}));
    EXPECT_FALSE(control->Timer1->Enabled());
    EXPECT_EQ(site.videoEnds, 0);
}

// The lowercase name mt comes from the controls folder root/ocx, joined with a backslash and given
// .mp2. The uppercase MT is opened like any other sound from the sound folder.
TEST_F(VideoAsanaTest, SoundMtComesFromTheControlsFolderAndMTFromTheSoundFolder) {
    Video("v.mpg", 1000);
    MtSound(500);
    Sound("MT", 500);
    VideoAsana("Mt first", 6, "v.mpg", {Cue("mt", 0), Cue("MT", 5)});
    Place();
    Open("Mt first");
    runtime->Advance(3000);
    const auto cmds = Commands();
    // Index 3 is the first sound open, after close all, the video open and the time format.
    EXPECT_EQ(cmds.at(3), "open " + (root / "ocx").string() + "\\mt.mp2 alias Sound type mpegVideo");
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), OpenSound("MT")), cmds.end());
    EXPECT_EQ(site.videoEnds, 1);
}

// A frame value that cannot be converted stops the copy of the first row after its sound name. The
// start then sends nothing past the time format.
TEST_F(VideoAsanaTest, AFirstRowThatCannotBeConvertedStartsNothing) {
    Video("v.mpg", 1000);
    Sound("a1", 500);
    Sound("a2", 500);
    VideoAsana("Bad start", 7, "v.mpg", {Cue("a1", "not a frame"), Cue("a2", 10)});
    Place();
    Open("Bad start");
    runtime->Advance(2000);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"close all", OpenVideo("v.mpg"), "set video time format frames"}));
    EXPECT_EQ(control->SoundName, "a1") << "fields before the failing one are copied";
    // CueStart still reads 0 after the failed conversion.
    EXPECT_EQ(control->CueStart, 0);
    EXPECT_FALSE(control->Timer1->Enabled());
}

// Frame 40000 is out of range. The look-ahead copies the name a2 but not the frame, and the cue
// timer runs anyway.
TEST_F(VideoAsanaTest, ASecondRowOutOfRangeLeavesTheLookAheadHalfCopied) {
    Video("v.mpg", 1000);
    Sound("a1", 500);
    Sound("a2", 500);
    VideoAsana("Bad second", 8, "v.mpg", {Cue("a1", 0), Cue("a2", 40000)});
    Place();
    Open("Bad second");
    EXPECT_EQ(control->SoundName, "a2");
    EXPECT_EQ(control->CueStart, 0) << "the first row's value stays";
    EXPECT_TRUE(control->Timer1->Enabled());
}

// a1 ends at 500 ms, and the open and play of the missing sound both fail there. Each failing text
// gets one box. The lesson stays "Playing" with Timer1 on and never ends.
TEST_F(VideoAsanaTest, AMissingSoundIsReportedOnceAndTheLessonWaitsWithoutEnding) {
    Video("v.mpg", 1000);
    Sound("a1", 500);
    VideoAsana("Lost sound", 9, "v.mpg", {Cue("a1", 0), Cue("gone", 5), Cue("a1", 900)});
    Place();
    Open("Lost sound");
    runtime->Advance(60000);  // returns: the UI thread is never blocked
    EXPECT_EQ(site.videoEnds, 0);
    EXPECT_EQ(Lines("fail"), (std::vector<std::string>{"500 fail " + OpenSound("gone"), "500 fail play sound"}));
    EXPECT_EQ(Boxes().size(), 2u) << "each failing command text is shown once";
    EXPECT_EQ(control->SoundState, "Playing");
    EXPECT_TRUE(control->Timer1->Enabled());
}

// The posted call runs at InitVideo's yield, right after the first pause. The start then ends with
// close all, and no timer or end follows.
TEST_F(VideoAsanaTest, StopPlayAtTheStartsYieldEndsTheStart) {
    ThreeCues();
    runtime->Post(0, [&] { control->StopPlay(); });  // a queued click, run when InitVideo yields
    Open("Tadasana");
    runtime->Advance(20000);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"close all", OpenVideo("flow.mpg"), "set video time format frames",
                                                    OpenSound("a1"), "play video", "pause video", "close all"}));
    EXPECT_FALSE(control->Timer1->Enabled());
    EXPECT_EQ(site.videoEnds, 0);
}

// Reopening the same asana at the yield gives a single lesson with one end at 31000 ms, the same
// as an undisturbed start.
TEST_F(VideoAsanaTest, AnotherAsanaOpenedAtTheYieldIsTheOneThatPlays) {
    ThreeCues();
    runtime->Post(0, [&] {
        control->put_AsanaNaME("Tadasana");
        control->fileOpen();
    });
    Open("Tadasana");
    runtime->Advance(40000);
    EXPECT_EQ(site.videoEnds, 1);
    EXPECT_EQ(Lines("event"), (std::vector<std::string>{"31000 event VideoEnd"}));
}

// A host call inside the report of a failing command counts as one at the yield: the start ends
// right after that command, whichever start method it was in.
TEST_F(VideoAsanaTest, AHostCallInsideAStartsMediaReportEndsTheStart) {
    // Each case lets its first media command fail, so the report of that failure is where the
    // queued StopPlay runs.
    Video("surya.mpg", 200);
    Sound("a2", 1000);  // no a1: the first cue's open fails and its report runs the queued call
    VideoAsana("Surya", 1, "surya.mpg", {Cue("a1", 0), Cue("a2", 50)});
    Photo("p.png");
    PhotoAsana("Photo", 2, {PhotoRow("gone", "p.png"), PhotoRow("a2", "p.png")});
    VideoAsana("Lost", 3, "nowhere.mpg", {Cue("a2", 0)});
    Place();
    struct Case {
        const char* what;
        std::function<void()> start;
        // A nested post delays StopPlay by one more yield, which is needed when the failing
        // command comes after InitAudio's yield.
        bool afterAYield;  // the report comes after a yield: the call is queued from there
        std::vector<std::string> commands;
    } cases[] = {
        {"InitVideo: the first sound's open",
         [&] { Open("Surya"); },
         false,
         {"close all", OpenVideo("surya.mpg"), "set video time format frames", OpenSound("a1"), "close all"}},
        {"InitAudio: the first photo's sound",
         [&] { Open("Photo"); },
         true,
         {"close all", OpenSound("gone"), "close all"}},
        {"Preview: the video's open",
         [&] {
             control->put_AsanaNaME("Lost");
             control->Preview();
         },
         false,
         {"close all", OpenVideo("nowhere.mpg"), "close all"}},
    };
    // The log is cleared for each case, but the end count is not, so 0 at every step means no case
    // raised an end.
    for (const auto& c : cases) {
        site.log.clear();
        auto stop = [&] { control->StopPlay(); };
        if (c.afterAYield)
            runtime->Post(0, [&] { runtime->Post(0, stop); });
        else
            runtime->Post(0, stop);
        c.start();
        runtime->Advance(3000);
        EXPECT_EQ(Commands(), c.commands) << c.what;
        EXPECT_FALSE(control->Timer1->Enabled()) << c.what;
        EXPECT_FALSE(control->Timer2->Enabled()) << c.what;
        EXPECT_EQ(site.videoEnds, 0) << c.what;
    }
}

// Tree is opened from inside the report of a1's failed open, and all three of its cues must still
// play through to one end at 2500 ms.
TEST_F(VideoAsanaTest, AnAsanaOpenedInsideAStartsMediaReportPlaysAllItsCues) {
    Video("surya.mpg", 200);
    Sound("a2", 1000);
    VideoAsana("Surya", 1, "surya.mpg", {Cue("a1", 0), Cue("a2", 50)});
    Video("tree.mpg", 200);
    for (const char* b : {"b1", "b2", "b3"}) Sound(b, 500);
    VideoAsana("Tree", 2, "tree.mpg", {Cue("b1", 0), Cue("b2", 25), Cue("b3", 50)});
    Place();
    runtime->Post(0, [&] {
        control->put_AsanaNaME("Tree");
        control->fileOpen();
    });
    Open("Surya");
    runtime->Advance(10000);
    // b1 ends at 0.5 s, frame 25 comes at 1 s, frame 50 at 2 s; b3 ends at 2.5 s.
    EXPECT_EQ(Lines("event"), (std::vector<std::string>{"2500 event VideoEnd"}));
    const auto cmds = Commands();
    for (const char* b : {"b1", "b2", "b3"})
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), OpenSound(b)), cmds.end()) << b;
    // The entry before the last is the start of Tree's third cue at 2000 ms, when frame 50 is
    // reached.
    EXPECT_EQ(site.events.at(site.events.size() - 2), "2000 CueStarted Tree video 3/3 \"Say\"");
}

// Each end reopens the lesson from inside the handler, and the new start must leave Timer1
// running. Runs of 31 s end at 31000, 62000 and 93000 ms.
TEST_F(VideoAsanaTest, AHostOpeningTheNextAsanaFromVideoEndKeepsItsTimer) {
    ThreeCues();
    int opened = 0;
    site.onVideoEnd = [&] {
        // opened++ < 2 holds for 0 and 1 only, so there are two reopenings and three ends.
        if (opened++ < 2) Open("Tadasana");
    };
    Open("Tadasana");
    runtime->Advance(100000);
    EXPECT_EQ(Lines("event"),
              (std::vector<std::string>{"31000 event VideoEnd", "62000 event VideoEnd", "93000 event VideoEnd"}));
}

}  // namespace
}  // namespace calmora::testing
