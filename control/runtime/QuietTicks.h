// As-if polling: a runtime that leaves out the ticks of a polling timer which provably change
// nothing. A tick handler that did nothing but ask (and would do the same with the same answers)
// declares its timer quiet until the answers may change: the moment the media says they may change
// by time alone, or a notice on the media's descriptor. Meanwhile its ticks are left out with their
// phase kept, so that the first tick that runs is the one a tick every interval would have run at
// the change (the first deadline at or after it). Anything else that runs (a host event, another
// timer, a change to the timer itself) ends the quiet first, and the timer then ticks at its next
// deadline as if it had ticked all along.
#pragma once

#include <calmora/Runtime.h>

#include <cstdint>

namespace calmora::runtime {

class QuietTicks {
public:
    virtual ~QuietTicks() = default;
    // changeMs: a clock time, or -1 for no change by time alone; newsFd: -1 for none. Ignored when
    // the runtime does not leave ticks out, or when nothing could end the quiet.
    virtual void QuietUntil(Timer& timer, std::int64_t changeMs, int newsFd) = 0;
    // A call from the host may change what a quiet timer would do: every quiet timer ticks again from
    // its next deadline. Never ticks from inside this call.
    virtual void EndQuiet() = 0;
};

// The first tick at or after `at` of a timer whose ticks fall on phase + k * interval: where a quiet
// timer ticks again, on the phase it had.
constexpr std::int64_t FirstTickFrom(std::int64_t phase, int interval, std::int64_t at) {
    if (at <= phase || interval <= 0) return phase;
    return phase + (at - phase + interval - 1) / interval * interval;
}

// Virtual clock only (tests): whether a headless runtime leaves out quiet ticks; the real clock
// always does, the virtual one not unless told.
void SetAsIfPolling(HeadlessRuntime& runtime, bool on);

// For a loop that can wait on the media's notice (HeadlessRuntime::NextDeadline is for one that
// cannot: while a timer waits for a notice, it names the timer's next deadline, so such a loop polls,
// and RunDue looks for the notice): the next deadline, and a sleep until a time that a notice ends
// early. On the virtual clock both are as the runtime's own.
std::int64_t NextDeadlineWithNotices(const HeadlessRuntime& runtime);
void SleepUntilOrNotice(HeadlessRuntime& runtime, std::int64_t untilMs);

}  // namespace calmora::runtime
