// calmora: plays a lesson with the player control, in a window or headless, with an optional trace.
#include "HostOptions.h"
#include "Keys.h"
#include "Lesson.h"
#include "LessonLog.h"
#include "Script.h"
#include "Signals.h"
#include "Trace.h"
#include "gui/Gui.h"

#include <calmora/sync.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace calmora;
using namespace calmora::host;

namespace {

// --on-stall: what the headless host does when the control says an asana cannot go on. It acts from
// the event loop, never inside the control's call that raised the event.
class StallPolicy final : public LessonObserver {
public:
    StallPolicy(OnStall what, Lesson& lesson, HeadlessRuntime& runtime)
        : what_(what), lesson_(lesson), runtime_(runtime) {}

    void OnLessonEvent(const LessonEvent& e) override {
        if (e.kind == LessonEvent::Kind::AsanaStarted) ++starts_;
        if (e.kind != LessonEvent::Kind::Stalled || what_ == OnStall::Wait) return;
        std::string line = "calmora: " + std::string(e.asana) + " cannot go on: " + std::string(e.reason);
        if (what_ == OnStall::Stop) {
            std::fprintf(stderr, "%s; stopping\n", line.c_str());
            stopped_ = true;
            return;
        }
        const std::size_t next = lesson_.CurrentIndex() + 1;
        line += next < lesson_.Asanas().size() ? "; skipping to " + lesson_.Asanas()[next] : "; it was the last asana";
        std::fprintf(stderr, "%s\n", line.c_str());
        ++skipped_;
        runtime_.Post(runtime_.clock().nowMs(), [this, next, at = starts_] {
            if (at != starts_) return;  // something else started meanwhile (a script line)
            if (next < lesson_.Asanas().size())
                lesson_.PlayAt(next);
            else
                ended_ = true;
        });
    }

    bool Stopped() const { return stopped_; }
    bool Ended() const { return ended_; }  // the last asana was skipped
    int Skipped() const { return skipped_; }

private:
    OnStall what_;
    Lesson& lesson_;
    HeadlessRuntime& runtime_;
    std::uint64_t starts_ = 0;
    bool stopped_ = false;
    bool ended_ = false;
    int skipped_ = 0;
};

bool HaveDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int RunHeadless(const HostOptions& options, const std::vector<ScriptAction>& script) {
    if (LessonNames(options).empty()) {
        std::fprintf(stderr, "calmora: nothing to play: give asana names or list them in %s/lesson.txt\n",
                     options.resources.c_str());
        return 2;
    }
    // The control ends an asana quietly when its catalogue cannot be opened: say why here.
    if (std::string problem = CatalogueProblem(options.resources); !problem.empty())
        std::fprintf(stderr, "calmora: %s\n", problem.c_str());
    auto runtime = CreateHeadlessRuntime(options.virtualClock ? HeadlessRuntime::ClockKind::Virtual
                                                              : HeadlessRuntime::ClockKind::Real);
    // The raw trace with --trace; otherwise a line a person can read for each lesson event.
    const bool readable = options.trace == TraceLevel::None;
    Trace trace(options.trace, runtime->clock(), stdout, !options.virtualClock);
    LessonLog log(runtime->clock(), stdout, !options.virtualClock);
    runtime->SetTickErrorHandler([&](std::string_view timer, std::string_view what) {
        trace.TickFailed(timer, what);
        if (readable) log.TickFailed(timer, what);
    });
    Lesson lesson(options, *runtime, trace,
                  [&](std::int64_t at, std::function<void()> fn) { runtime->Post(at, std::move(fn)); });
    StallPolicy stalls(options.onStall, lesson, *runtime);
    lesson.observers.push_back(&stalls);
    if (readable) {
        lesson.observers.push_back(&log);
        lesson.onCallFailed = [&](const Member& m, std::string_view asana, const RuntimeError& e) {
            log.CallFailed(m, asana, e);
        };
    }

    // Before Keys takes the terminal, so that no signal finds it in single-key mode unhandled.
    Signals signals;
    bool quit = false;
    Keys keys({.pause = [&] { lesson.Call(dispid::Pause); },
               .resume = [&] { lesson.Call(dispid::Start); },
               .stop = [&] { lesson.Call(dispid::StopPlay); },
               .quit = [&] { quit = true; }});
    // On the real clock the loop sleeps until something is due: keys and a signal wake it themselves,
    // rather than a poll of them on every pass.
    if (options.virtualClock) {
        runtime->AddEventSource([&] { keys.Poll(); });
    } else {
        if (keys.Open())
            WatchInput(*runtime, STDIN_FILENO, [&] {
                keys.Poll();
                return keys.Open();
            });
        WatchInput(*runtime, signals.fd(), [&] {
            signals.Take();  // kept, and acted on once the lesson is loaded (below)
            return true;
        });
    }
    // A signal stops the control from the loop (possibly inside one of its yields, like a click on
    // Stop), then the run ends and Keys puts the terminal back.
    int signalled = 0;
    runtime->AddEventSource([&] {
        if (signalled || !lesson.Loaded()) return;
        signalled = signals.Take();
        if (signalled) lesson.Call(dispid::StopPlay);
    });

    const std::int64_t start = runtime->clock().nowMs();
    try {
        lesson.Begin(script);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "calmora: %s\n", e.what());
        return 2;
    }
    const std::int64_t limit = options.maxSeconds ? start + static_cast<std::int64_t>(*options.maxSeconds * 1000) : -1;
    bool timedOut = false;
    // The time limit wakes the real clock's loop too, so that it need not wake every few dozen
    // milliseconds to look.
    int limitTimer = -1;
    int maxSleepMs = 50;
    if (!options.virtualClock) {
        if (limit >= 0 && *options.maxSeconds > 0) {
            limitTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            const itimerspec at{
                {0, 0},
                {static_cast<time_t>(*options.maxSeconds),
                 static_cast<long>((*options.maxSeconds - static_cast<time_t>(*options.maxSeconds)) * 1e9)}};
            if (limitTimer >= 0 && ::timerfd_settime(limitTimer, 0, &at, nullptr) == 0) {
                WatchInput(*runtime, limitTimer, [] { return false; });
                maxSleepMs = 1000;
            }
        } else if (limit < 0) {
            maxSleepMs = 1000;
        }
    }
    runtime->RunUntil(
        [&] {
            if (lesson.Done() || quit || signalled || stalls.Stopped() || stalls.Ended()) return true;
            if (limit >= 0 && runtime->clock().nowMs() >= limit) return timedOut = true;
            // Nothing can happen any more: no timer enabled, no host event or script line queued, and no
            // device open that a key could resume (the virtual clock's loop ends there by itself).
            if (runtime->NextDeadline() < 0 && (!lesson.MediaOpen() || !keys.Open())) return true;
            return false;
        },
        maxSleepMs);
    if (limitTimer >= 0) ::close(limitTimer);
    std::fflush(stdout);
    if (signalled) {
        std::fprintf(stderr, "calmora: stopped by signal %d (%s)\n", signalled, ::strsignal(signalled));
        return 128 + signalled;
    }
    if (stalls.Stopped()) return 3;
    if (stalls.Skipped() > 0 && (lesson.Done() || stalls.Ended())) {
        std::fprintf(stderr, "calmora: the lesson ended with %d asana%s skipped\n", stalls.Skipped(),
                     stalls.Skipped() == 1 ? "" : "s");
        return 3;
    }
    if (lesson.Done()) return 0;
    if (timedOut)
        std::fprintf(stderr, "calmora: time limit reached before the lesson ended\n");
    else if (!quit)
        std::fprintf(stderr,
                     "calmora: nothing is left to play: no timer is enabled, no call is queued%s; the "
                     "lesson did not reach its end\n",
                     lesson.MediaOpen() ? " and no key can come to resume the open media" : ", no media is open");
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    bool help = false;
    auto options = ParseOptions(argc, argv, error, help);
    if (help) {
        std::fputs(Usage(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "calmora: %s\n\n%s", error.c_str(), Usage());
        return 2;
    }
    if (options->version) {
        std::printf("calmora %s\n", CalmoraSyncVersion());
        return 0;
    }
    const bool window = !options->headless && !options->virtualClock && HaveDisplay();
    if (auto problem = ResourcesProblem(*options, window)) {
        std::fprintf(stderr, "calmora: %s\n", problem->c_str());
        if (options->resources.empty()) std::fprintf(stderr, "\n%s", Usage());
        return 2;
    }
    std::vector<ScriptAction> script;
    if (!options->script.empty()) {
        std::ifstream in(options->script);
        if (!in) {
            std::fprintf(stderr, "calmora: cannot read script %s\n", options->script.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            script = ParseScript(text.str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "calmora: %s\n", e.what());
            return 2;
        }
    }
    if (window) {
        int status = RunGui(argc, argv, *options, script);
        if (status >= 0) return status;
        if (options->resources.empty()) {
            std::fprintf(stderr, "calmora: no window could be opened, and --resources DIR is required without one\n");
            return 2;
        }
    }
    return RunHeadless(*options, script);
}
