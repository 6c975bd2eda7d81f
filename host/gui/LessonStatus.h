// What the control is doing, as the window's status line tells it: follows the control's lesson
// events and the errors of the calls the window makes.
#pragma once

#include "../Members.h"

#include <calmora/sync.h>

#include <string>
#include <string_view>

namespace calmora::host {

enum class Activity {
    Idle,        // nothing started yet
    Playing,     // a video or photo asana (fileOpen)
    Previewing,  // a video or photo preview
    Paused,
    Stopped,
    Ended,     // VideoEnd came
    NotFound,  // "Asana not found - "
    Failed,    // the start call returned an error
};

class LessonStatus {
public:
    // Returns true when the status changed.
    bool Apply(const LessonEvent& event);
    bool CallFailed(const Member& member, std::string_view asana, std::string_view problem);

    Activity activity() const { return activity_; }
    const std::string& asana() const { return asana_; }
    LessonEvent::Mode mode() const { return mode_; }
    int number() const { return number_; }  // the cue or photo now current, from 1 (0 before the first)
    int count() const { return count_; }
    const std::string& action() const { return action_; }    // the current cue's Action
    const std::string& problem() const { return problem_; }  // the last failure reported, "" if none
    // The asana cannot go on by itself (Stalled), until something moves or stops it; problem() says why.
    bool stalled() const { return stalled_; }

    bool Running() const { return activity_ == Activity::Playing || activity_ == Activity::Previewing; }
    // The status line: "Trikonasana — playing · cue 2 of 4: Hold the pose".
    std::string Text() const;

private:
    Activity activity_ = Activity::Idle;
    Activity beforePause_ = Activity::Idle;
    std::string asana_;
    LessonEvent::Mode mode_ = LessonEvent::Mode::Video;
    int number_ = 0;
    int count_ = 0;
    std::string action_;  // the current cue's Action
    std::string problem_;
    bool stalled_ = false;
};

}  // namespace calmora::host
