// As-if polling: the same lessons on simulated media, once with a cue tick every millisecond and once
// with the runtime leaving out the ticks that cannot change anything, give the same media commands at
// the same milliseconds, the same lesson events and the same VideoEnd; only the repeated "pause video"
// of a hold is sent once. Host calls at chosen moments (pause, resume, stop, a new asana from VideoEnd)
// end a quiet spell as they must.
#include "ControlFixture.h"

#include "runtime/QuietTicks.h"

namespace calmora::testing {
namespace {

class AsIfPollingTest : public ControlTest {
protected:
    struct HostCall {
        std::int64_t atMs;
        const char* what;  // "Pause", "Start", "StopPlay"
    };
    struct Run {
        std::vector<std::string> commands;  // "<ms> <command>", a hold's repeated pauses collapsed
        std::vector<std::string> events;
        int queries = 0;
    };

    // Plays the asana (preview: through Preview) from a new control on a new runtime.
    Run Play(bool asIf, const std::string& asana, bool preview, const std::vector<HostCall>& calls, std::int64_t forMs,
             const std::string& next = {}) {
        control.reset();
        runtime = CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Virtual);
        runtime->SetAppPath((root / "ocx").string());
        runtime::SetAsIfPolling(*runtime, asIf);
        site.runtime = runtime.get();
        site.log.clear();
        site.events.clear();
        site.queries = 0;
        site.onVideoEnd = [this, next] {
            if (!next.empty()) runtime->Post(Now(), [this, next] { Open(next); });
        };
        Place();
        control->put_AsanaNaME(asana);
        if (preview)
            control->Preview();
        else
            control->fileOpen();
        for (const HostCall& c : calls) {
            runtime->Post(c.atMs, [this, what = std::string(c.what)] {
                if (what == "Pause") control->Pause();
                if (what == "Start") control->Start();
                if (what == "StopPlay") control->StopPlay();
            });
        }
        runtime->Advance(forMs);
        Run run;
        run.events = site.events;
        for (const std::string& line : site.log) {
            const std::string rest = line.substr(line.find(' ') + 1);
            if (rest.rfind("mci ", 0) != 0 && rest.rfind("event ", 0) != 0) continue;
            // Each "pause video" right after another is a hold's repeat: only the first is kept.
            if (rest == "mci pause video" && !run.commands.empty() &&
                run.commands.back().substr(run.commands.back().find(' ') + 1) == rest)
                continue;
            run.commands.push_back(line);
        }
        run.queries = site.queries;
        site.onVideoEnd = nullptr;
        return run;
    }

    // Both ways; the commands and events must agree, and the as-if run must have asked far less.
    void ExpectSame(const std::string& asana, bool preview, const std::vector<HostCall>& calls, std::int64_t forMs,
                    const std::string& next = {}) {
        SCOPED_TRACE(asana);
        const Run every = Play(false, asana, preview, calls, forMs, next);
        const Run asIf = Play(true, asana, preview, calls, forMs, next);
        EXPECT_EQ(asIf.commands, every.commands);
        EXPECT_EQ(asIf.events, every.events);
        EXPECT_GT(every.commands.size(), 3u);
        EXPECT_LT(asIf.queries * 10, every.queries) << "as-if " << asIf.queries << ", every ms " << every.queries;
    }
};

// Cues with holds (the video reaches the next cue before the sound ends), sounds that end before the
// video reaches the next cue, a cue at frame 0 after a hold, a last cue, and a video at a rate that does
// not divide a second into whole milliseconds.
class Lessons : public AsIfPollingTest {
protected:
    void SetUp() override {
        AsIfPollingTest::SetUp();
        Video("flow.mpg", 1000);
        Video("odd.mpg", 700, 30);
        Sound("a1", 12000);
        Sound("a2", 11600);
        Sound("a3", 5000);
        Sound("b1", 333);
        Sound("b2", 4321);
        Sound("b3", 1000);
        VideoAsana("Flow", 1, "flow.mpg", {Cue("a1", 0), Cue("a2", 250), Cue("a3", 600)});
        VideoAsana("Odd", 2, "odd.mpg", {Cue("b1", 0), Cue("b2", 7), Cue("b3", 8), Cue("b1", 301), Cue("b2", 302)});
        VideoAsana("Short", 3, "odd.mpg", {Cue("b3", 0)});
    }
};

TEST_F(Lessons, CueLessonsSendTheSameCommandsAtTheSameMilliseconds) {
    ExpectSame("Flow", false, {}, 40000);
    ExpectSame("Odd", false, {}, 40000);
    ExpectSame("Short", false, {}, 40000);
}

TEST_F(Lessons, HostCallsAndTheNextAsanaFromVideoEndEndAQuietSpell) {
    ExpectSame("Flow", false, {{3001, "Pause"}, {4500, "Start"}, {11000, "Pause"}, {11003, "Start"}}, 40000);
    ExpectSame("Flow", false, {{20000, "StopPlay"}}, 40000);
    ExpectSame("Odd", false, {}, 60000, "Flow");
}

TEST_F(Lessons, APreviewEndsAtTheSameMillisecond) {
    ExpectSame("Odd", true, {}, 40000);
    ExpectSame("Flow", true, {{5000, "Pause"}, {7000, "Start"}}, 60000);
}

}  // namespace
}  // namespace calmora::testing
