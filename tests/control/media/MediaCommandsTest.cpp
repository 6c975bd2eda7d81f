// The two entries: the reply buffer of the query entry, the reports of the fire-and-forget entry
// (never stacked, once per failing text until "close all"), the observer, and the engine choice.
#include "MediaRecorder.h"
#include "MediaTestSupport.h"
#include "media/Engine.h"
#include "media/MediaCommands.h"
#include "media/simulated/SimulatedEngine.h"

#include <calmora/MediaEngines.h>
#include <gtest/gtest.h>

namespace calmora::media {
namespace {

using namespace testing;

// This is the scenario for the simulated engine. The sound lasts 3000 ms. The video has 250 frames
// at 25 fps, so it lasts 10 s. A file opened under R that is not listed here, such as surya.mpg,
// fails as missing.
constexpr const char* kScenario = R"({"files": {
    "sound/mp2/a1.mp2": {"duration_ms": 3000},
    "video/lesson.mpg": {"frames": 250, "fps": 25}}})";

// Each test gets a fresh forms runtime, recorder and command object. The simulated engine reads
// forms.clockSource, so advancing that clock moves playback. forms and recorder are declared
// before media, so they are built before media's constructor takes them; moving media above them
// would hand it unbuilt objects.
class MediaEntries : public ::testing::Test {
protected:
    MediaEntries()
        : media(forms, std::make_unique<SimulatedEngine>(forms.clockSource, Scenario::Parse(kScenario)), &recorder) {}

    // The area is one byte longer than the length of 49 the queries pass. The last blank shows
    // that nothing is written past that length.
    static std::string Blanks() { return std::string(50, ' '); }

    FakeForms forms;
    Recorder recorder;
    MediaCommands media;
};

// The reply and its NUL go at the start of the 50-blank area, and every byte after them keeps its
// blank. For "playing" that is 7 letters, a NUL and 42 blanks, 50 bytes in all.
TEST_F(MediaEntries, QueryWritesReplyAndNulIntoTheFirst49AndLeavesTheRest) {
    ASSERT_TRUE(media.Execute("open R\\sound\\mp2\\a1.mp2 alias Sound type mpegVideo"));
    ASSERT_TRUE(media.Execute("open R\\video\\lesson.mpg  alias video type mpegVideo  style child parent  7"));
    // With frames as the time format, 1234 ms at 25 fps is 30.85 frames, and the reply is 30.
    ASSERT_TRUE(media.Execute("set video time format frames"));
    ASSERT_TRUE(media.Execute("play sound"));
    ASSERT_TRUE(media.Execute("play video"));
    forms.clockSource.Advance(1234);

    struct Case {
        std::string query;
        std::string reply;
    };
    const Case cases[] = {
        {"status sound mode", "playing"},
        {"status video position", "30"},
        {"status sound position", "1234"},
        {"pause sound", ""},  // a command without a reply writes only the NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string area = Blanks();
        // SendString answers 0 on success, or the error number of the failure.
        EXPECT_EQ(media.SendString(c.query, area, 49, 0), 0);
        ASSERT_EQ(area.size(), 50u);
        // This checks that the total is always 50: the reply, one NUL, then 49 minus the reply's
        // length in blanks.
        EXPECT_EQ(area, c.reply + '\0' + std::string(49 - c.reply.size(), ' '));
    }
}

TEST_F(MediaEntries, ASecondQueryWritesOverTheFirstInTheSameArea) {
    // As a tick does: one area, two queries; the tail of the longer first reply stays.
    ASSERT_TRUE(media.Execute("open R\\sound\\mp2\\a1.mp2 alias Sound type mpegVideo"));
    ASSERT_TRUE(media.Execute("play sound"));
    forms.clockSource.Advance(5);
    std::string area = Blanks();
    EXPECT_EQ(media.SendString("status sound mode", area, 49, 0), 0);
    EXPECT_EQ(media.SendString("status sound position", area, 49, 0), 0);
    // The first reply writes "playing\0" into bytes 0 to 7. The second writes "5\0" into bytes 0
    // and 1, so "aying\0" is left in bytes 2 to 7, followed by 42 blanks.
    EXPECT_EQ(area, std::string("5\0aying\0", 8) + std::string(42, ' '));
}

TEST_F(MediaEntries, AFailingQueryWritesNothing) {
    const std::pair<std::string, int> cases[] = {
        {"status sound mode", mcierr::UnknownAlias},
        {"status sound", mcierr::MissingParameter},
        {"seek sound to 0", mcierr::UnrecognizedCommand},
        {"open R\\nothing.mp2 alias Sound type mpegVideo", mcierr::FileNotFound},
    };
    for (const auto& [query, number] : cases) {
        SCOPED_TRACE(query);
        std::string area = Blanks();
        // A failing query returns its error number and leaves the area untouched: no reply and no
        // NUL.
        EXPECT_EQ(media.SendString(query, area, 49, 0), number);
        EXPECT_EQ(area, Blanks());
    }
    EXPECT_TRUE(forms.boxes.empty());  // the query entry never reports
}

TEST_F(MediaEntries, AReplyTooLongForTheLengthIsCutToFitWithItsNul) {
    ASSERT_TRUE(media.Execute("open R\\sound\\mp2\\a1.mp2 alias Sound type mpegVideo"));
    std::string area = Blanks();
    // With a length of 5, "stopped" is cut to "stop" so that its NUL still fits in the 5 bytes.
    EXPECT_EQ(media.SendString("status sound mode", area, 5, 0), 0);
    EXPECT_EQ(area, std::string("stop\0", 5) + std::string(45, ' '));
    area = Blanks();
    // A length of 0 leaves room for nothing, not even the NUL.
    EXPECT_EQ(media.SendString("status sound mode", area, 0, 0), 0);
    EXPECT_EQ(area, Blanks());
    std::string small = "ab";
    // The length is also capped by the text's own size. "ab" has room for one letter and the NUL,
    // so the reply becomes "s\0".
    EXPECT_EQ(media.SendString("status sound mode", small, 49, 0), 0);  // never past the text's end
    EXPECT_EQ(small, std::string("s\0", 2));
}

TEST_F(MediaEntries, AFailingCommandIsReportedInABoxInPlainWords) {
    EXPECT_TRUE(media.Execute("close all"));
    // "close all" succeeds with nothing open, so only "play sound" fails. It is recorded as exec
    // and then fail, with the technical reason, while the box gets the plain wording.
    EXPECT_FALSE(media.Execute("play sound"));
    ASSERT_EQ(forms.boxes.size(), 1u);
    EXPECT_EQ(forms.boxes[0].title, kReportTitle);
    EXPECT_EQ(forms.boxes[0].prompt, "The sound could not be played: it is not open.");
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{
                                    "exec close all",
                                    "exec play sound",
                                    "fail play sound -- No media device is open under the alias \"sound\".",
                                }));
}

// The box says what failed in plain words and names the file; the command text goes to the observer only.
TEST_F(MediaEntries, ReportsSayWhatFailedAndNameTheFile) {
    ASSERT_TRUE(media.Execute("open R\\sound\\mp2\\a1.mp2 alias Sound type mpegVideo"));
    const std::pair<std::string, std::string> cases[] = {
        {"open R\\video\\surya.mpg  alias video type mpegVideo  style child parent  7",
         "The video 'surya.mpg' could not be opened: the file is missing. (R/video/surya.mpg)"},
        {"open R\\sound\\mp2\\a1.mp2 alias Sound type mpegVideo",
         "The sound 'a1.mp2' could not be opened: one is open already. (R/sound/mp2/a1.mp2)"},
        {"pause video", "The video could not be paused: it is not open."},
        {"set video time format frames", "The video could not be set up: it is not open."},
        {"play Mixer", "The media device \"Mixer\" could not be played: it is not open."},
        {"seek sound to 0", "A media command could not be carried out: \"seek\" is not a supported media command."},
    };
    for (const auto& [command, words] : cases) {
        SCOPED_TRACE(command);
        const std::size_t before = forms.boxes.size();
        EXPECT_FALSE(media.Execute(command));
        ASSERT_EQ(forms.boxes.size(), before + 1);
        EXPECT_EQ(forms.boxes.back().prompt, words);
        // The command text itself never appears in the prompt.
        EXPECT_EQ(forms.boxes.back().prompt.find(command), std::string::npos);
    }
}

// Whether anything plays is asked of the devices directly: no command, nothing the observer hears.
TEST_F(MediaEntries, AnyPlayingAsksTheDevicesWithoutACommand) {
    // The failure text starts as "x" to show that AnyPlaying clears it even when it returns false.
    std::string failure = "x";
    EXPECT_FALSE(media.AnyPlaying(&failure));  // no engine yet
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(media.Execute("open R\\sound\\mp2\\a1.mp2 alias Sound type mpegVideo"));
    ASSERT_TRUE(media.Execute("open R\\video\\lesson.mpg  alias video type mpegVideo"));
    EXPECT_FALSE(media.AnyPlaying());
    ASSERT_TRUE(media.Execute("play video"));
    // The entry count is taken here so the test can check that AnyPlaying recorded nothing.
    const std::size_t entries = recorder.entries().size();
    EXPECT_TRUE(media.AnyPlaying());
    forms.clockSource.Advance(10000);  // the video (10 s) has ended; the sound never played
    EXPECT_FALSE(media.AnyPlaying(&failure));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(recorder.entries().size(), entries);
}

TEST_F(MediaEntries, ShowsAFailingTextOnceUntilCloseAll) {
    // A 1 ms timer repeating a failing command: one box, every failure recorded.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(media.Execute("play sound"));
    EXPECT_EQ(forms.boxes.size(), 1u);
    EXPECT_FALSE(media.Execute("pause sound"));  // another text: its own box
    EXPECT_FALSE(media.Execute("play Sound"));   // texts are compared as sent
    EXPECT_EQ(forms.boxes.size(), 3u);
    EXPECT_EQ(recorder.Lines(Recorder::Kind::Failure).size(), 1002u);

    // "close all" resets which texts have been shown, so the next "play sound" opens a box again,
    // but only once.
    EXPECT_TRUE(media.Execute("close all"));
    EXPECT_FALSE(media.Execute("play sound"));
    EXPECT_EQ(forms.boxes.size(), 4u);
    EXPECT_FALSE(media.Execute("play sound"));
    EXPECT_EQ(forms.boxes.size(), 4u);

    // "close all" through the query entry counts as well.
    std::string area = Blanks();
    EXPECT_EQ(media.SendString("close all", area, 49, 0), 0);
    EXPECT_FALSE(media.Execute("play sound"));
    EXPECT_EQ(forms.boxes.size(), 5u);
}

TEST_F(MediaEntries, NeverStacksReports) {
    // While the box shows, its pending events send further failing commands: none opens a box.
    int nested = 0;
    // onMsgBox runs while a box shows. The nested counter makes its body run only for the first
    // box, so a stray second box cannot recurse.
    forms.onMsgBox = [&] {
        if (nested++ > 0) return;
        EXPECT_FALSE(media.Execute("pause video"));
        EXPECT_FALSE(media.Execute("play video"));
        EXPECT_TRUE(media.Execute("close all"));
    };
    EXPECT_FALSE(media.Execute("play sound"));
    EXPECT_EQ(forms.boxes.size(), 1u);
    EXPECT_EQ(forms.maxDepth, 1);
    // Three failures are recorded: "play sound", "pause video" and "play video". Only the first
    // opened a box, and maxDepth of 1 shows that no box opened inside another.
    EXPECT_EQ(recorder.Lines(Recorder::Kind::Failure).size(), 3u);

    // The failures that arrived during the box were not shown, so they may show later.
    forms.onMsgBox = nullptr;
    // "pause video" failed while the box was up and was not shown, so it opens a box now.
    EXPECT_FALSE(media.Execute("pause video"));
    EXPECT_EQ(forms.boxes.size(), 2u);
}

TEST_F(MediaEntries, QueriesAndRepliesReachTheObserver) {
    ASSERT_TRUE(media.Execute("open R\\sound\\mp2\\a1.mp2 alias Sound type mpegVideo"));
    std::string area = Blanks();
    media.SendString("status sound mode", area, 49, 0);
    media.SendString("status video mode", area, 49, 0);
    EXPECT_EQ(recorder.Lines(Recorder::Kind::Query),
              (std::vector<std::string>{"query status sound mode -> stopped", "query status video mode -> failed"}));
}

TEST(MediaCommandsLifetime, SurvivesBeingDestroyedWhileItsReportShows) {
    FakeForms forms;
    auto media = std::make_unique<MediaCommands>(forms, "sim");
    // The command object is destroyed from inside its own report. Execute must still return false,
    // and exactly one box is shown.
    forms.onMsgBox = [&] { media.reset(); };
    EXPECT_FALSE(media->Execute("play sound"));
    EXPECT_EQ(media, nullptr);
    EXPECT_EQ(forms.boxes.size(), 1u);
}

TEST(MediaCommandsEngine, IsChosenByNameAndMadeAtTheFirstCommand) {
    TempDir dir;
    const std::string scenario = dir.Write("s.json", std::string(R"({"files": {"a.mp2": {"duration_ms": 10}}})"));
    FakeForms forms;
    // The clock starts at 100 and the position after 4 ms is 4. So the position counts from play,
    // not from the clock's zero.
    forms.clockSource.now = 100;  // the engine reads the runtime's clock
    MediaCommands sim(forms, "sim:" + scenario);
    EXPECT_TRUE(sim.Execute("open /x/a.mp2 alias a type mpegVideo"));
    EXPECT_TRUE(sim.Execute("play a"));
    forms.clockSource.Advance(4);
    std::string area(50, ' ');
    EXPECT_EQ(sim.SendString("status a position", area, 49, 0), 0);
    EXPECT_EQ(area.substr(0, 2), std::string("4\0", 2));

#if CALMORA_WITH_GSTREAMER
    // Naming gstreamer builds nothing, so no pipeline or device exists yet.
    EXPECT_NO_THROW(MediaCommands(forms, "gstreamer"));  // nothing is made before a command
#endif
    // An unknown engine name throws at construction, before any command.
    EXPECT_THROW(MediaCommands(forms, "vlc"), MediaError);

    // An engine that cannot be made fails the command that needed it, and is tried again.
    MediaCommands broken(forms, "sim:" + dir.str() + "/missing.json");
    // The scenario file does not exist yet, so even "close all" fails. Its box names the missing
    // file.
    EXPECT_FALSE(broken.Execute("close all"));
    ASSERT_EQ(forms.boxes.size(), 1u);
    EXPECT_NE(forms.boxes[0].prompt.find("missing.json"), std::string::npos);
    dir.Write("missing.json", std::string(R"({"files": {}})"));
    // Once the file exists, the same object makes the engine on this command. A failed attempt was
    // not kept.
    EXPECT_TRUE(broken.Execute("close all"));
}

TEST(MediaEngineChoice, IsCheckedAgainstTheEnginesOfThisBuild) {
    constexpr bool kGStreamer = CALMORA_WITH_GSTREAMER;
    struct Case {
        std::string_view choice;
        bool accepted;
        bool followsClock;
    };
    const Case cases[] = {
        {"gstreamer", kGStreamer, false},
        {"sim", true, true},
        {"sim:/x/s.json", true, true},
        {"sim:", true, true},
        {"gstreamer:x", false, false},
        {"Sim", false, false},
        {"", false, false},
        {"vlc", false, false},
    };
    // Names are checked exactly: "Sim" and "gstreamer:x" are refused, while "sim:" with an empty
    // scenario is accepted. Only the sim choices follow the clock. Each accepted name must
    // construct, and each refused one must throw MediaError.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(MediaEngineProblem(c.choice).empty(), c.accepted);
        EXPECT_EQ(MediaEngineFollowsClock(c.choice), c.followsClock);
        FakeForms forms;
        if (c.accepted) {
            EXPECT_NO_THROW(MediaCommands(forms, std::string(c.choice)));
        } else {
            EXPECT_THROW(MediaCommands(forms, std::string(c.choice)), MediaError);
        }
    }
    // The message lists only the engines built in, so gstreamer appears in it only when that build
    // flag is set.
    EXPECT_EQ(MediaEngineProblem("vlc"),
              kGStreamer ? "Unknown media engine \"vlc\"; choose gstreamer, sim or sim:<scenario.json>."
                         : "Unknown media engine \"vlc\"; choose sim or sim:<scenario.json>.");
}

TEST(MediaRecorder, StampsAndEchoesLinesWithTheClock) {
    ManualClock clock;
    // Each line is stamped with the clock's time in brackets when it is echoed.
    Recorder recorder(&clock);
    std::vector<std::string> echoed;
    recorder.SetEcho([&](std::string_view line) { echoed.emplace_back(line); });
    clock.now = 42;
    recorder.Command("play sound");
    recorder.Query("status sound mode", "playing", true);
    // With queries switched off, the second query is neither echoed nor stored. That leaves three
    // echoed lines and three entries.
    recorder.SetRecordQueries(false);
    recorder.Query("status sound mode", "playing", true);
    recorder.Failure("play video", "No media device is open under the alias \"video\".");
    EXPECT_EQ(echoed, (std::vector<std::string>{
                          "[42] exec play sound",
                          "[42] query status sound mode -> playing",
                          "[42] fail play video -- No media device is open under the alias \"video\".",
                      }));
    ASSERT_EQ(recorder.entries().size(), 3u);
    EXPECT_EQ(recorder.entries()[0].atMs, 42);
}

}  // namespace
}  // namespace calmora::media
