// What a person reads on the terminal when the headless host runs without --trace: one line per
// lesson event, its time first ("  0:12.0  Trikonasana: cue 2 of 3: Stretch"). --trace prints the
// raw trace instead.
#pragma once

#include "Members.h"

#include <calmora/Runtime.h>
#include <calmora/sync.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace calmora::host {

class LessonLog final : public LessonObserver {
public:
    LessonLog(const Clock& clock, std::FILE* out, bool flushEachLine);

    void OnLessonEvent(const LessonEvent& event) override;
    void CallFailed(const Member& member, std::string_view asana, const RuntimeError& error);
    void TickFailed(std::string_view timer, std::string_view what);

    // The text of one event's line, without the time.
    static std::string Describe(const LessonEvent& event);

private:
    void Line(std::string_view text);

    const Clock& clock_;
    std::FILE* out_;
    bool flush_;
};

}  // namespace calmora::host
