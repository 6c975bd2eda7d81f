// Simulated devices in virtual time, and the scenario file that gives their lengths.
#include "MediaTestSupport.h"

#include "media/simulated/SimulatedEngine.h"

#include <gtest/gtest.h>

#include <optional>

namespace calmora::media {
namespace {

using namespace testing;

// Tests the simulated media engine, whose devices keep time on a ManualClock instead of playing
// anything. A device counts position only while playing, stops itself at its length, and reports
// frames rounded down from the position. Lengths come from a JSON scenario keyed by path endings,
// or, for files not listed there, from measuring the file's MPEG headers. OpenListed opens a
// device from the path alone, so each test only has to set up the clock and the scenario.
std::unique_ptr<Device> OpenListed(SimulatedEngine& engine, const std::string& path) {
    OpenParams p;
    p.path = path;
    return engine.Open(p);
}

TEST(SimulatedDevice, KeepsTimeOnlyWhilePlayingAndStopsAtItsEnd) {
    ManualClock clock;
    SimulatedEngine engine(clock, Scenario::Parse(R"({"files": {"a.mp2": {"duration_ms": 1000}}})"));
    auto d = OpenListed(engine, "/r/a.mp2");

    // Each step first advances the clock, then plays or pauses, then checks mode and position.
    // Later steps depend on the time that earlier steps accrued.
    struct Step {
        std::int64_t advance;
        enum { None, Play, Pause } action;
        Mode mode;
        std::int64_t position;
    };
    // Position grows only while playing: 300 ms played, 1000 ms paused, then 699 more gives 999.
    // One more millisecond reaches the 1000 ms length and stops the device. Play and Pause at the
    // end leave it stopped.
    const Step steps[] = {
        {0, Step::None, Mode::Stopped, 0},    // stopped after open
        {500, Step::None, Mode::Stopped, 0},  // no time accrues before play
        {0, Step::Pause, Mode::Stopped, 0},   // pause while stopped: nothing
        {0, Step::Play, Mode::Playing, 0},
        {300, Step::None, Mode::Playing, 300},
        {0, Step::Play, Mode::Playing, 300},  // play while playing: nothing
        {0, Step::Pause, Mode::Paused, 300},
        {1000, Step::None, Mode::Paused, 300},  // no time accrues while paused
        {0, Step::Pause, Mode::Paused, 300},
        {0, Step::Play, Mode::Playing, 300},
        {699, Step::None, Mode::Playing, 999},
        {1, Step::None, Mode::Stopped, 1000},  // the end: stopped, at the length
        {5000, Step::None, Mode::Stopped, 1000},
        {0, Step::Play, Mode::Stopped, 1000},  // play at the end stays stopped
        {0, Step::Pause, Mode::Stopped, 1000},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        clock.Advance(s.advance);
        if (s.action == Step::Play) d->Play();
        if (s.action == Step::Pause) d->Pause();
        EXPECT_EQ(d->GetMode(), s.mode);
        EXPECT_EQ(d->PositionMs(), s.position);
    }
    // This device was listed with duration_ms only, as a sound, so asking for frames throws.
    EXPECT_THROW(d->PositionFrames(), MediaError);  // a sound
}

TEST(SimulatedDevice, PassesItsEndBetweenTwoQueries) {
    // A tick may come long after the end: the device stops at the length, not beyond.
    ManualClock clock;
    SimulatedEngine engine(clock, Scenario::Parse(R"({"files": {"a.mp2": {"duration_ms": 100}}})"));
    auto d = OpenListed(engine, "/a.mp2");
    d->Play();
    clock.Advance(250);
    // The 150 ms past the end is not counted, and the position is clamped to the 100 ms length.
    EXPECT_EQ(d->PositionMs(), 100);
    EXPECT_EQ(d->GetMode(), Mode::Stopped);
}

TEST(SimulatedDevice, CountsFramesRoundedDown) {
    ManualClock clock;
    SimulatedEngine engine(clock, Scenario::Parse(R"({"files": {
        "v25.mpg": {"frames": 250, "fps": 25},
        "v2997.mpg": {"frames": 300, "fps": 29.97},
        "vd.mpg": {"duration_ms": 2000, "fps": 10}}})"));
    struct Case {
        std::string file;
        std::int64_t lengthMs;
        std::int64_t frames;
        std::int64_t at;
        std::int64_t frameAt;
    };
    // Frames are counted as position times fps, rounded down: 39 ms at 25 fps is 0.975, so 0, and
    // 9999 ms is 249. The 29.97 file's length is 300 / 29.97 s, or 10010.01 ms, taken up to 10011.
    // The last file gets 2000 ms × 10 fps = 20 frames.
    const Case cases[] = {
        {"/v25.mpg", 10000, 250, 39, 0},     {"/v25.mpg", 10000, 250, 40, 1},
        {"/v25.mpg", 10000, 250, 9999, 249}, {"/v2997.mpg", 10011, 300, 1001, 29},  // 1001 ms * 29.97 / 1000 = 29.99
        {"/vd.mpg", 2000, 20, 1999, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " at " + std::to_string(c.at));
        // A new device is opened for each case on the shared clock. Its time starts at Play, so
        // the time left over from earlier cases does not matter.
        auto d = OpenListed(engine, c.file);
        d->Play();
        clock.Advance(c.at);
        EXPECT_EQ(d->PositionFrames(), c.frameAt);
        // One millisecond before its length the device must still be playing, and the next
        // millisecond must stop it exactly at the length.
        clock.Advance(c.lengthMs - c.at - 1);
        EXPECT_EQ(d->GetMode(), Mode::Playing);
        clock.Advance(1);
        EXPECT_EQ(d->GetMode(), Mode::Stopped);
        EXPECT_EQ(d->PositionMs(), c.lengthMs);
        EXPECT_EQ(d->PositionFrames(), c.frames);
    }
}

TEST(SimulatedScenario, MatchesKeysAtTheEndOfThePathOnAFolderBoundary) {
    const Scenario s = Scenario::Parse(R"({"files": {
        "sound/mp2/a1.mp2": {"duration_ms": 1},
        "a1.mp2": {"duration_ms": 2},
        "/opt/calmora/mt.mp2": {"duration_ms": 3},
        "video\\Lesson.mpg": {"frames": 4, "fps": 25},
        "./b.mp2": {"duration_ms": 5},
        "Sound/Mp2/C.mp2": {"duration_ms": 6},
        "sound/mp2/c.mp2": {"duration_ms": 7},
        "k.mp2": {"duration_ms": 8}}})");
    struct Case {
        std::string path;
        std::optional<std::int64_t> lengthMs;
    };
    // The keys match at a folder boundary at the end of the path, without regard to case, with
    // slash and backslash alike and with "./" dropped. An absolute key must equal the whole path.
    // The frames-and-fps key gives 4 / 25 s = 160 ms. Among keys equal but for case, the one spelt
    // like the path is chosen, otherwise the first one listed.
    const Case cases[] = {
        {"/r/sound/mp2/a1.mp2", 1},  // the longest matching key wins
        {"/r/other/a1.mp2", 2},
        {"a1.mp2", 2},  // the whole of a relative path
        {"/r/sound/mp2/xa1.mp2", std::nullopt},
        {"/r/SOUND/MP2/A1.MP2", 1},  // without regard to case
        {"/opt/calmora/mt.mp2", 3},
        {"/x/opt/calmora/mt.mp2", std::nullopt},  // absolute keys match exactly
        {"/r/video/lesson.mpg", 160},
        {"/r/b.mp2", 5},
        {"/r/sound/mp2/c.mp2", 7},  // among equal keys, the one spelt like the path
        {"/r/Sound/Mp2/C.mp2", 6},
        {"/r/SOUND/mp2/c.MP2", 6},                 // spelt like neither: the first listed
        {"/r//opt/calmora/mt.mp2", std::nullopt},  // nor at a folder boundary inside the path
        {"/r/K.MP2", 8},
        {"/r/\u212A.mp2", std::nullopt},  // the Kelvin sign folds to "k" but is longer
        {"/r/sound/mp2/d.mp2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Find returns a pointer into the scenario, or null when no key matches.
        const MediaLength* m = s.Find(c.path);
        ASSERT_EQ(m != nullptr, c.lengthMs.has_value());
        if (m) {
            EXPECT_EQ(m->lengthMs, *c.lengthMs);
        }
    }
}

TEST(SimulatedScenario, RejectsAMalformedFileNamingTheFault) {
    const std::pair<std::string, std::string> cases[] = {
        {"{", "not valid JSON"},
        {"[]", "\"files\""},
        {R"({"files": []})", "\"files\""},
        {R"({"files": {"a.mp2": 5}})", "\"a.mp2\" must be an object"},
        {R"({"files": {"a.mp2": {}}})", "either \"duration_ms\" or \"frames\""},
        {R"({"files": {"a.mp2": {"duration_ms": 1, "frames": 2, "fps": 25}}})", "either"},
        {R"({"files": {"v.mpg": {"frames": 2}}})", "without \"fps\""},
        {R"({"files": {"a.mp2": {"duration_ms": -1}}})", "\"duration_ms\" of \"a.mp2\""},
        {R"({"files": {"a.mp2": {"duration_ms": "long"}}})", "\"duration_ms\" of \"a.mp2\""},
        {R"({"files": {"v.mpg": {"frames": 2, "fps": 0}}})", "\"fps\" of \"v.mpg\""},
        {R"({"files": {"": {"duration_ms": 1}}})", "empty"},
    };
    // Every fault is reported as DeviceFailure, and the message names the key or field at fault.
    for (const auto& [json, mentions] : cases) {
        SCOPED_TRACE(json);
        try {
            Scenario::Parse(json);
            ADD_FAILURE() << "accepted";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.number(), mcierr::DeviceFailure);
            EXPECT_NE(e.description().find(mentions), std::string::npos) << e.description();
        }
    }
}

TEST(SimulatedEngineFiles, ListedFilesNeedNotExistAndOthersAreMeasured) {
    TempDir dir;
    // By its headers this file would measure 240 ms, so a result of 5000 shows the scenario entry
    // is used instead.
    const std::string listedOnDisk = dir.Write("res/sound/mp2/a1.mp2", AudioFrames(10));  // 240 ms by its headers
    const std::string measured = dir.Write("res/sound/mp2/a2.mp2", AudioFrames(10));
    const std::string scenario = dir.Write("scenario.json", std::string(R"({"files": {
        "sound/mp2/a1.mp2": {"duration_ms": 5000},
        "sound/mp2/ghost.mp2": {"duration_ms": 700}}})"));
    ManualClock clock;
    auto engine = MakeSimulatedEngine(clock, scenario);

    auto lengthOf = [&](const std::string& path) {
        OpenParams p;
        p.path = path;
        auto d = engine->Open(p);
        d->Play();
        // A million milliseconds is past any length here, so the position read back is the
        // device's full length.
        clock.Advance(1'000'000);
        return d->PositionMs();
    };
    EXPECT_EQ(lengthOf(listedOnDisk), 5000);  // the scenario wins over the headers
    EXPECT_EQ(lengthOf(dir.str() + "/res/sound/mp2/ghost.mp2"), 700);
    EXPECT_EQ(lengthOf(measured), 240);
    EXPECT_EQ(lengthOf(measured), 240);  // from what was measured before
    // The file is rewritten with 20 frames, so a length of 480 = 20 × 24 ms shows the earlier 240
    // ms result is not reused.
    dir.Write("res/sound/mp2/a2.mp2", AudioFrames(20));
    EXPECT_EQ(lengthOf(measured), 480);  // a changed file is measured again

    OpenParams missing;
    missing.path = dir.str() + "/res/sound/mp2/none.mp2";
    try {
        // A file that is neither listed nor on disk fails to open, and the message must contain
        // its path.
        engine->Open(missing);
        FAIL() << "opened";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.number(), mcierr::FileNotFound);
        EXPECT_NE(e.description().find(missing.path), std::string::npos);
    }
}

TEST(SimulatedEngineFiles, AScenarioThatCannotBeReadFailsTheEngine) {
    ManualClock clock;
    try {
        // The engine is not made at all when its scenario file cannot be read, and the error names
        // that file's path.
        MakeSimulatedEngine(clock, "/nonexistent/scenario.json");
        FAIL() << "made";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.number(), mcierr::DeviceFailure);
        EXPECT_NE(e.description().find("/nonexistent/scenario.json"), std::string::npos);
    }
}

}  // namespace
}  // namespace calmora::media
