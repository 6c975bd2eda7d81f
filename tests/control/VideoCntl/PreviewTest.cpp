// Previews: the video alone, or the photos without their sounds.
#include "ControlFixture.h"

namespace calmora::testing {
namespace {

// Puts one video asana and one photo asana in the same catalogue, so each test can preview either
// of them by name.
class PreviewTest : public ControlTest {
protected:
    void Content() {
        Video("v.mpg", 100);  // 4 s at 25 fps
        Sound("a", 1000);
        // The video asana's two cues both use sound a, but the first test shows that a video
        // preview sends no sound command for them.
        VideoAsana("Video", 1, "v.mpg", {Cue("a", 0), Cue("a", 10)});
        for (int i = 1; i <= 4; ++i) Photo("p" + std::to_string(i) + ".png");
        Sound("s", 700);
        // Each of the four rows uses sound s of 700 ms. The preview ignores the sounds and steps
        // every 200 ms, so the last picture comes at 600 ms and the end at 800 ms, long before any
        // sound would finish.
        PhotoAsana(
            "Photo", 2,
            {PhotoRow("s", "p1.png"), PhotoRow("s", "p2.png"), PhotoRow("s", "p3.png"), PhotoRow("s", "p4.png")});
        // A later test edits the manifest and calls Place again before the control sees the new
        // Disp_Type, so the catalogue the control reads is the one written here.
        Place();
    }
};

// The 100 frames at 25 fps end at 4000 ms, which is the one VideoEnd. Timer1 is off afterwards,
// and VideoPreview keeps its True value after the end.
TEST_F(PreviewTest, AVideoPreviewPlaysTheVideoAloneAndEndsWithIt) {
    Content();
    control->put_AsanaNaME("Video");
    EXPECT_TRUE(control->Preview().isEmpty());
    EXPECT_EQ(Commands(), (std::vector<std::string>{"close all", OpenVideo("v.mpg"), "play video"}));
    EXPECT_EQ(control->VideoPreview, vbTrue);
    runtime->Advance(5000);
    // Advancing 5000 ms runs past the end, so a second VideoEnd would show up here if the end were
    // raised twice.
    EXPECT_EQ(Lines("event"), std::vector<std::string>{"4000 event VideoEnd"});
    EXPECT_FALSE(control->Timer1->Enabled());
    EXPECT_EQ(control->VideoPreview, vbTrue);
    EXPECT_EQ(Commands().size(), 3u) << "no preview tick sends a command";
}

// Pictures come at 0, 200, 400 and 600 ms. The tick at 800 ms finds no row left and raises
// VideoEnd. Timer2 keeps its 200 ms interval and stays enabled after that.
TEST_F(PreviewTest, APhotoPreviewShowsAPhotoEveryTwoHundredMillisecondsSilently) {
    Content();
    control->put_AsanaNaME("Photo");
    EXPECT_TRUE(control->Ppreview().isEmpty());
    runtime->Advance(2000);
    EXPECT_EQ(Commands(), std::vector<std::string>{"close all"});
    EXPECT_EQ(Lines("picture"), (std::vector<std::string>{"0 picture " + V("p1.png"), "200 picture " + V("p2.png"),
                                                          "400 picture " + V("p3.png"), "600 picture " + V("p4.png")}));
    EXPECT_EQ(Lines("event"), std::vector<std::string>{"800 event VideoEnd"});
    EXPECT_TRUE(control->Timer2->Enabled()) << "the timer ticks on, doing nothing";
    EXPECT_EQ(control->Timer2->Interval(), 200);
    // The picture of the last row stays shown, as its full path under res/video in the test root.
    EXPECT_EQ(control->Picture1->Picture(), (root / "res" / "video" / "p4.png").string());
    EXPECT_EQ(control->PhotoPreview, vbTrue);
}

// The rows are exhausted before the first tick, not by the preview itself. That tick writes an
// empty picture and marks the cues done with CueStart -10, yet no VideoEnd ever reaches the host.
TEST_F(PreviewTest, APreviewTickOnRowsUsedUpClearsThePictureWithoutAnEnd) {
    Content();
    control->put_AsanaNaME("Photo");
    control->Ppreview();
    // Four moves from wherever Ppreview left the cursor carry it past all four rows, while the
    // recordset is still open.
    for (int i = 0; i < 4; ++i) control->AsanaRs->MoveNext();  // past the end, still open
    runtime->Advance(200);
    EXPECT_EQ(Lines("picture").back(), "200 picture ");
    EXPECT_EQ(control->CuesDone, vbTrue);
    EXPECT_EQ(control->CueStart, -10);
    EXPECT_TRUE(control->Timer2->Enabled());
    runtime->Advance(1000);  // the catalogue is closed: later ticks do nothing
    EXPECT_EQ(site.videoEnds, 0);
    EXPECT_EQ(Commands(), std::vector<std::string>{"close all"});
}

// Preview of a photo asana goes the Ppreview way. Both methods send close all, which Commands
// folds into one entry with the count x2.
TEST_F(PreviewTest, PreviewOfAPhotoAsanaIsAPhotoPreview) {
    Content();
    control->put_AsanaNaME("Photo");
    control->Preview();
    runtime->Advance(2000);
    EXPECT_EQ(Commands(), std::vector<std::string>{"close all (x2)"});
    EXPECT_EQ(Lines("event"), std::vector<std::string>{"800 event VideoEnd"});
    // "PHOTO" in any letter case.
    manifest["asanas"][1]["Disp_Type"] = "pHoTo";
    Place();
    control->put_AsanaNaME("Photo");
    control->Preview();
    EXPECT_EQ(control->PhotoPreview, vbTrue);
    EXPECT_EQ(control->Timer2->Interval(), 200);
}

// An unknown asana name makes both preview methods throw error 3021 to the caller, and no message
// box is shown.
TEST_F(PreviewTest, AMissingAsanaFailsToTheHostWithoutAMessage) {
    Content();
    control->put_AsanaNaME("Nobody");
    // The loop uses pointers to members, so both entry points run in turn on the same control and
    // its state.
    for (auto call : {&VideoCntl::Preview, &VideoCntl::Ppreview}) {
        try {
            ((*control).*call)();
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), 3021);
        }
    }
    EXPECT_TRUE(Boxes().empty());
    // The loop ends with Ppreview, whose flag and 200 ms interval are already set when the lookup
    // throws.
    EXPECT_EQ(control->PhotoPreview, vbTrue) << "set before the catalogue was opened";
    EXPECT_EQ(control->Timer2->Interval(), 200);
}

TEST_F(PreviewTest, AStopDuringThePhotoPreviewsStartIsNotUndone) {
    Content();
    control->put_AsanaNaME("Photo");
    // The call is posted at time 0 and runs at Ppreview's first yield, before the preview turns
    // Timer2 on.
    runtime->Post(0, [&] { control->StopPlay(); });  // a queued click, run when InitAudio yields
    EXPECT_TRUE(control->Ppreview().isEmpty());
    EXPECT_FALSE(control->Timer2->Enabled()) << "Ppreview's own enabling is skipped too";
    runtime->Advance(2000);
    EXPECT_EQ(site.videoEnds, 0);
    // Only the first picture, shown before the yield, is ever drawn. No tick follows it, so there
    // is no end either.
    EXPECT_EQ(Lines("picture"), std::vector<std::string>{"0 picture " + V("p1.png")});
}

// Each VideoEnd starts the preview again from inside the handler. Each run of 4000 ms then ends in
// turn, at 4000, 8000 and 12000 ms.
TEST_F(PreviewTest, AHostStartingTheNextPreviewFromVideoEndGetsOneThatEnds) {
    Content();
    int ends = 0;
    site.onVideoEnd = [&] {
        // The test ++ends < 3 holds after the first and second ends only, so there are two
        // restarts and three ends in all.
        if (++ends < 3) control->Preview();
    };
    control->put_AsanaNaME("Video");
    control->Preview();
    runtime->Advance(20000);
    EXPECT_EQ(Lines("event"),
              (std::vector<std::string>{"4000 event VideoEnd", "8000 event VideoEnd", "12000 event VideoEnd"}));
}

// The photo preview and the photo asana leave PhotoPreview True, SoundState "Stopped" and
// VideoMode False. The video preview started after them must still be paused and resumed as a
// video.
TEST_F(PreviewTest, PauseAndStartActOnTheVideoPreviewAfterAPhotoAsana) {
    Content();
    control->put_AsanaNaME("Photo");
    control->Ppreview();
    runtime->Advance(1000);  // preview ended: PhotoPreview stays True
    control->put_AsanaNaME("Photo");
    control->fileOpen();
    runtime->Advance(5000);  // photo asana ended: SoundState "Stopped", VideoMode False
    control->put_AsanaNaME("Video");
    control->Preview();
    runtime->Advance(1000);
    site.log.clear();
    control->Pause();
    EXPECT_EQ(Commands(), std::vector<std::string>{"pause video"});
    runtime->Advance(10000);
    // The two ends counted so far belong to the photo preview and the photo asana. The paused
    // video preview adds none.
    EXPECT_EQ(site.videoEnds, 2) << "no false end while paused";
    control->Start();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"pause video", "play video"}));
    EXPECT_TRUE(control->Timer1->Enabled());
    EXPECT_FALSE(control->Timer2->Enabled());
    const auto resumed = Now();
    runtime->Advance(5000);
    // 1000 ms of the 4000 ms video played before the pause, so the end comes 3000 ms after Start.
    EXPECT_EQ(Lines("event").back(), std::to_string(resumed + 3000) + " event VideoEnd");
}

// The video asana sets the state words to "Playing" first. Pause and Start on the photo preview
// that follows must still send no media command, and must leave only Timer2 running.
TEST_F(PreviewTest, PauseAndStartOfAPhotoPreviewSendNothing) {
    Content();
    control->put_AsanaNaME("Video");
    control->fileOpen();  // leaves the words "Playing"
    runtime->Advance(100);
    control->put_AsanaNaME("Photo");
    control->Ppreview();
    runtime->Advance(300);
    site.log.clear();
    control->Pause();
    runtime->Advance(1000);
    control->Start();
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(control->Timer2->Enabled());
    EXPECT_FALSE(control->Timer1->Enabled());
    runtime->Advance(1000);
    // Exactly one VideoEnd reaches the host over the whole run.
    EXPECT_EQ(site.videoEnds, 1);
}

}  // namespace
}  // namespace calmora::testing
