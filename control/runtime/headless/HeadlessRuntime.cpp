#include "runtime/headless/HeadlessRuntime.h"
#include "runtime/headless/HeadlessVideoOutput.h"

#include "common/ErrorNumbers.h"
#include "runtime/ComponentFolder.h"
#include "runtime/PictureFile.h"
#include "runtime/QuietTicks.h"
#include "runtime/VideoFrames.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace calmora::runtime {

class HeadlessForms;

namespace {

// The video outputs of the live boxes by handle; shared with the boxes, which may outlive the runtime.
using OutputRegistry = std::map<std::int64_t, std::shared_ptr<HeadlessVideoOutput>>;

struct TimerState {
    std::string name;
    int interval = 0;
    bool enabled = false;
    bool running = false;    // a tick of this timer is on the stack
    bool alive = true;       // the Timer object still exists
    bool quiet = false;      // ticks left out until deadline (see QuietTicks.h)
    std::int64_t phase = 0;  // while quiet: the deadline the timer had when it went quiet
    std::int64_t deadline = 0;
    std::uint64_t order = 0;  // creation order breaks ties between equal deadlines
    std::function<void()> onTick;
};

}  // namespace

class HeadlessForms final : public HeadlessRuntime, public Clock, public QuietTicks {
public:
    explicit HeadlessForms(ClockKind kind)
        : kind_(kind),
          asIf_(kind == ClockKind::Real),
          start_(std::chrono::steady_clock::now()),
          appPath_(ComponentFolder()) {}

    void SetAsIfPolling(bool on) {
        if (!on) EndQuiet(nowMs());
        asIf_ = on;
    }

    // QuietTicks
    void QuietUntil(Timer& timer, std::int64_t changeMs, int newsFd) override;
    void EndQuiet() override { EndQuiet(nowMs()); }

    // Clock
    std::int64_t nowMs() const override {
        if (kind_ == ClockKind::Virtual) return virtualNow_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

    // Forms
    std::unique_ptr<Timer> CreateTimer(std::string_view name, int intervalMs, bool enabled,
                                       std::function<void()> onTick) override;
    std::unique_ptr<PictureBox> CreatePictureBox(std::string_view name, Rect where) override;
    std::shared_ptr<VideoOutput> VideoOutputFor(std::int64_t hWnd) override {
        auto found = outputs_->find(hWnd);
        return found == outputs_->end() ? nullptr : found->second;
    }

    void MsgBox(std::string_view prompt, std::string_view title) override {
        boxes_.push_back({std::string(prompt), std::string(title)});
        std::fprintf(stderr, "calmora: message box [%s]: %.*s\n",
                     title.empty() ? "Calmora" : std::string(title).c_str(), static_cast<int>(prompt.size()),
                     prompt.data());
        // A modal box keeps the message loop running while it shows.
        DoEvents();
        if (msgBoxHook_) msgBoxHook_(prompt, title);
    }

    void DoEvents() override { RunDue(); }
    std::string AppPath() const override { return appPath_; }
    const Clock& clock() const override { return *this; }
    void SetTickErrorHandler(std::function<void(std::string_view, std::string_view)> h) override {
        tickError_ = std::move(h);
    }

    // HeadlessRuntime
    void Advance(std::int64_t ms) override {
        const std::int64_t target = virtualNow_ + ms;
        for (;;) {
            std::int64_t d = NextDeadline();
            if (d < 0 || d > target) break;
            if (d > virtualNow_) virtualNow_ = d;
            RunDue();
        }
        // A modal box further down may have advanced the clock past target: time never runs back.
        if (virtualNow_ < target) virtualNow_ = target;
    }

    void RunDue() override {
        ReadInputs();
        for (auto& poll : sources_) poll();
        const std::int64_t now = nowMs();
        if (NoticeCame(0)) EndQuiet(now + 1);  // see NoticeCame
        // Only what was pending when the pass began: an event queued by one of them waits its turn.
        const std::uint64_t pending = seq_;
        for (;;) {
            auto it = events_.begin();
            while (it != events_.end() && it->first.first <= now && it->first.second >= pending) ++it;
            if (it == events_.end() || it->first.first > now) break;
            EndQuiet(now);
            auto fn = std::move(it->second);
            events_.erase(it);
            try {
                fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "calmora: host event failed: %s\n", e.what());
            }
        }
        // Each due timer once: a tick moves its deadline past now.
        for (;;) {
            TimerState* next = nullptr;
            PurgeDead();
            for (auto& t : timers_) {
                if (!t->enabled || t->interval <= 0 || t->deadline > now) continue;
                if (!next || t->deadline < next->deadline) next = t.get();
            }
            if (!next) break;
            // Another timer's tick may change what the quiet one would do: it ticks as if it never
            // went quiet, in creation order.
            if (!next->quiet && quietCount_ > 0) {
                EndQuiet(now);
                continue;
            }
            Fire(*next, now);
        }
    }

    std::int64_t NextDeadline() const override { return Deadline(false); }

    // withNotices: for a loop that wakes on the media's notice. One that does not must poll at each
    // deadline of a timer waiting for a notice, as if it ticked.
    std::int64_t Deadline(bool withNotices) const {
        const bool polled = !withNotices && quietCount_ > 0 && WaitsForNotices();
        const std::int64_t now = polled ? nowMs() : 0;
        std::int64_t best = events_.empty() ? -1 : events_.begin()->first.first;
        for (auto& t : timers_) {
            if (!t->alive || !t->enabled || t->interval <= 0) continue;
            std::int64_t d = t->deadline;
            if (polled && t->quiet) d = std::min(d, FirstTickFrom(t->phase, t->interval, now));
            if (best < 0 || d < best) best = d;
        }
        return best;
    }

    // Real clock: sleeps until the time, or until a notice ends the quiet first, or a watched input
    // is readable.
    void SleepUntil(std::int64_t until) {
        if (kind_ == ClockKind::Virtual) return;
        const std::int64_t now = nowMs();
        if (until <= now) return;
        const bool notices = quietCount_ > 0 && WaitsForNotices();
        const auto wake = start_ + std::chrono::milliseconds(until);
        if (!notices && inputs_.empty()) {
            std::this_thread::sleep_until(wake);
            return;
        }
        std::vector<pollfd> fds;
        if (notices) fds.push_back({newsFd_, POLLIN, 0});
        for (const auto& input : inputs_) fds.push_back({input->fd, POLLIN, 0});
        // To the nanosecond, as sleep_until: a timeout in whole milliseconds would wake up to one late.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(
            wake - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(std::chrono::hours(1))));
        if (left.count() <= 0) return;
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) > 0 && notices && (fds[0].revents & POLLIN))
            EndQuiet(nowMs() + 1);
    }

    void WatchInput(int fd, std::function<bool()> onReadable) {
        if (fd >= 0 && onReadable) inputs_.push_back(std::make_shared<Input>(Input{fd, std::move(onReadable), false}));
    }

    void RunUntil(const std::function<bool()>& stop, int maxSleepMs) override {
        while (!stop()) {
            RunDue();
            if (stop()) break;
            std::int64_t d = Deadline(true);
            if (kind_ == ClockKind::Virtual) {
                if (d < 0) break;  // nothing will ever happen again
                if (d > virtualNow_) virtualNow_ = d;
                continue;
            }
            std::int64_t until = nowMs() + maxSleepMs;
            if (d >= 0 && d < until) until = d;
            SleepUntil(until);  // or until the media's notice
        }
    }

    void Post(std::int64_t atMs, std::function<void()> hostEvent) override {
        events_.emplace(std::make_pair(atMs, seq_++), std::move(hostEvent));
    }
    void AddEventSource(std::function<void()> poll) override { sources_.push_back(std::move(poll)); }
    void SetAppPath(std::string folder) override { appPath_ = std::move(folder); }
    void SetMsgBoxHook(std::function<void(std::string_view, std::string_view)> h) override {
        msgBoxHook_ = std::move(h);
    }

    const std::vector<MessageBoxRecord>& boxes() const { return boxes_; }

    // Called by the timer objects.
    void Schedule(TimerState& t) {
        Unquiet(t);
        t.deadline = nowMs() + t.interval;
    }
    void Unquiet(TimerState& t) {
        if (!t.quiet) return;
        t.quiet = false;
        --quietCount_;
    }

private:
    void Fire(TimerState& t, std::int64_t now) {
        if (t.quiet) {
            t.quiet = false;
            --quietCount_;
        }
        std::int64_t next = t.deadline + t.interval;
        t.deadline = next > now ? next : now + t.interval;  // a late real clock skips missed ticks
        if (t.running) return;                              // an earlier tick still waits further down the stack
        t.running = true;
        auto keep = FindShared(t);  // the handler may destroy the Timer object
        try {
            t.onTick();
        } catch (const std::exception& e) {
            ReportTickError(t.name, e.what());
        } catch (...) {
            ReportTickError(t.name, "unknown error");
        }
        t.running = false;
    }

    void ReportTickError(const std::string& timer, std::string_view what) {
        std::fprintf(stderr, "calmora: error in %s tick: %.*s\n", timer.c_str(), static_cast<int>(what.size()),
                     what.data());
        if (tickError_) tickError_(timer, what);
    }

    std::shared_ptr<TimerState> FindShared(TimerState& t) {
        for (auto& s : timers_)
            if (s.get() == &t) return s;
        return nullptr;
    }

    // Every quiet timer ticks again from its first deadline at or after now, as if it had never
    // stopped.
    void EndQuiet(std::int64_t now) {
        if (quietCount_ == 0) return;
        for (auto& t : timers_) {
            if (!t->quiet) continue;
            t->quiet = false;
            t->deadline = FirstTickFrom(t->phase, t->interval, now);
        }
        quietCount_ = 0;
    }

    bool WaitsForNotices() const { return kind_ == ClockKind::Real && newsFd_ >= 0; }

    struct Input {
        int fd;
        std::function<bool()> onReadable;
        bool done;
    };

    // Calls the handlers of the watched inputs that are readable now. A handler may run a loop of its
    // own (a call into the control that runs pending events): it goes by a copy of the list.
    void ReadInputs() {
        if (inputs_.empty()) return;
        const std::vector<std::shared_ptr<Input>> inputs = inputs_;
        std::vector<pollfd> fds;
        for (const auto& input : inputs) fds.push_back({input->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 0) <= 0) return;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            Input& input = *inputs[i];
            if (input.done || !fds[i].revents) continue;
            // A descriptor closed under us would be readable for ever.
            if ((fds[i].revents & POLLNVAL) || !input.onReadable()) input.done = true;
        }
        std::erase_if(inputs_, [](const auto& input) { return input->done; });
    }

    // Whether the media's notice is there, waiting up to timeoutMs for it; only while a timer is quiet.
    // What it tells changed after the current millisecond began, when a tick every millisecond had
    // already asked: the first tick to see it is the one after, at the next millisecond or later.
    bool NoticeCame(int timeoutMs) const {
        if (quietCount_ == 0 || !WaitsForNotices()) return false;
        pollfd p{newsFd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void PurgeDead() {
        if (!deadTimers_) return;
        std::erase_if(timers_, [](const auto& t) { return !t->alive; });
        deadTimers_ = false;
    }

    friend class HeadlessTimer;

    ClockKind kind_;
    bool asIf_;
    int quietCount_ = 0;
    int newsFd_ = -1;
    std::int64_t virtualNow_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::string appPath_;
    std::vector<std::shared_ptr<TimerState>> timers_;
    bool deadTimers_ = false;
    std::uint64_t timerOrder_ = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> events_;
    std::uint64_t seq_ = 0;
    std::vector<std::function<void()>> sources_;
    std::vector<std::shared_ptr<Input>> inputs_;
    std::vector<MessageBoxRecord> boxes_;
    std::function<void(std::string_view, std::string_view)> msgBoxHook_;
    std::function<void(std::string_view, std::string_view)> tickError_;
    std::shared_ptr<OutputRegistry> outputs_ = std::make_shared<OutputRegistry>();
    PictureBoxHandles handles_;
};

class HeadlessTimer final : public Timer {
public:
    HeadlessTimer(HeadlessForms& forms, std::shared_ptr<TimerState> state) : forms_(forms), s_(std::move(state)) {}
    ~HeadlessTimer() override {
        forms_.Unquiet(*s_);
        s_->alive = false;
        s_->enabled = false;
        forms_.deadTimers_ = true;
    }
    int Interval() const override { return s_->interval; }
    void SetInterval(int ms) override {
        if (ms < 0 || ms > 65535) err::Raise(err::InvalidPropertyValue);
        s_->interval = ms;
        if (s_->enabled) forms_.Schedule(*s_);  // a new interval restarts the phase
    }
    bool Enabled() const override { return s_->enabled; }
    void SetEnabled(bool enabled) override {
        if (enabled == s_->enabled) return;
        s_->enabled = enabled;
        forms_.Unquiet(*s_);
        if (enabled) forms_.Schedule(*s_);
    }

    TimerState& state() { return *s_; }

private:
    HeadlessForms& forms_;
    std::shared_ptr<TimerState> s_;
};

void HeadlessForms::QuietUntil(Timer& timer, std::int64_t changeMs, int newsFd) {
    auto* headless = dynamic_cast<HeadlessTimer*>(&timer);
    if (!asIf_ || !headless) return;
    TimerState& t = headless->state();
    if (!t.alive || !t.enabled || t.interval <= 0 || t.quiet) return;
    // The virtual clock has no notices to wait for; the real one waits for them.
    if (changeMs < 0 && (kind_ == ClockKind::Virtual || newsFd < 0)) return;
    if (kind_ == ClockKind::Real) newsFd_ = newsFd;
    t.quiet = true;
    ++quietCount_;
    t.phase = t.deadline;
    t.deadline =
        changeMs < 0 ? std::numeric_limits<std::int64_t>::max() / 2 : FirstTickFrom(t.phase, t.interval, changeMs);
}

void SetAsIfPolling(HeadlessRuntime& runtime, bool on) { dynamic_cast<HeadlessForms&>(runtime).SetAsIfPolling(on); }

std::int64_t NextDeadlineWithNotices(const HeadlessRuntime& runtime) {
    return dynamic_cast<const HeadlessForms&>(runtime).Deadline(true);
}

void SleepUntilOrNotice(HeadlessRuntime& runtime, std::int64_t untilMs) {
    dynamic_cast<HeadlessForms&>(runtime).SleepUntil(untilMs);
}

class HeadlessPictureBox final : public PictureBox {
public:
    HeadlessPictureBox(QSize box, std::int64_t handle, const std::shared_ptr<OutputRegistry>& outputs)
        : box_(box), handle_(handle), outputs_(outputs) {
        outputs->emplace(handle_, std::make_shared<HeadlessVideoOutput>());
    }
    ~HeadlessPictureBox() override {
        if (auto outputs = outputs_.lock()) outputs->erase(handle_);
    }
    HeadlessPictureBox(const HeadlessPictureBox&) = delete;
    HeadlessPictureBox& operator=(const HeadlessPictureBox&) = delete;

    // Decoded as on screen, so a photo fails here exactly where it would fail there.
    void SetPicture(std::string_view file) override { path_ = LoadPictureFile(file, box_).path; }
    std::string Picture() const override { return path_; }
    std::int64_t hWnd() const override { return outputs_.expired() ? 0 : handle_; }

private:
    QSize box_;
    std::string path_;
    std::int64_t handle_;
    std::weak_ptr<OutputRegistry> outputs_;
};

std::unique_ptr<Timer> HeadlessForms::CreateTimer(std::string_view name, int intervalMs, bool enabled,
                                                  std::function<void()> onTick) {
    auto state = std::make_shared<TimerState>();
    state->name = std::string(name);
    state->order = timerOrder_++;
    state->onTick = std::move(onTick);
    timers_.push_back(state);
    auto timer = std::make_unique<HeadlessTimer>(*this, state);
    timer->SetInterval(intervalMs);
    timer->SetEnabled(enabled);
    return timer;
}

std::unique_ptr<PictureBox> HeadlessForms::CreatePictureBox(std::string_view, Rect where) {
    return std::make_unique<HeadlessPictureBox>(QSize(where.width, where.height), handles_.Next(), outputs_);
}

void HeadlessVideoOutput::Show(VideoFrame frame) {
    std::lock_guard lock(mutex_);
    last_ = std::move(frame);
    ++shown_;
}

void HeadlessVideoOutput::Clear() {
    std::lock_guard lock(mutex_);
    last_.reset();
}

std::int64_t HeadlessVideoOutput::FramesShown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

QImage HeadlessVideoOutput::LastFrame() const {
    std::optional<VideoFrame> last;
    {
        std::lock_guard lock(mutex_);
        last = last_;
    }
    return last ? FrameToImage(*last) : QImage();
}

const std::vector<MessageBoxRecord>& MessageBoxes(HeadlessRuntime& runtime) {
    return dynamic_cast<HeadlessForms&>(runtime).boxes();
}

}  // namespace calmora::runtime

namespace calmora {

std::unique_ptr<HeadlessRuntime> CreateHeadlessRuntime(HeadlessRuntime::ClockKind clock) {
    return std::make_unique<runtime::HeadlessForms>(clock);
}

void WatchInput(HeadlessRuntime& runtime, int fd, std::function<bool()> onReadable) {
    auto* forms = dynamic_cast<runtime::HeadlessForms*>(&runtime);
    if (!forms) err::Raise(err::InvalidProcedureCall, "WatchInput needs a runtime made by CreateHeadlessRuntime");
    forms->WatchInput(fd, std::move(onReadable));
}

}  // namespace calmora
