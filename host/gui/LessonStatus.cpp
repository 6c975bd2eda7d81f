/*
 * Folds lesson events and failed calls into the state that LessonStatus holds, and renders that
 * state as the status line. Apply and CallFailed return whether the shown state may have changed,
 * so the caller can skip redrawing; Text reads only the stored fields.
 */
#include "LessonStatus.h"

namespace calmora::host {

bool LessonStatus::Apply(const LessonEvent& e) {
    using K = LessonEvent::Kind;
    using M = LessonEvent::Mode;
    switch (e.kind) {
    case K::AsanaStarted:
        asana_ = std::string(e.asana);
        mode_ = e.mode;
        // Modes other than Video and Photo count as previewing.
        activity_ = e.mode == M::Video || e.mode == M::Photo ? Activity::Playing : Activity::Previewing;
        // Zero until the first CueStarted or PhotoShown; Text leaves the cue or photo part out
        // while it is zero.
        number_ = 0;
        count_ = e.count;
        action_.clear();
        // A new asana clears the previous asana's failure and stall.
        problem_.clear();
        stalled_ = false;
        return true;
    case K::CueStarted:
    case K::PhotoShown:
        stalled_ = false;
        number_ = e.number;
        count_ = e.count;
        action_ = std::string(e.text);
        return true;
    case K::Held: return false;  // the cue goes on; nothing new to tell
    case K::Paused:
        // A pause is taken only from Playing or Previewing, and that activity is kept for Resumed;
        // a second Paused changes nothing.
        if (!Running()) return false;
        beforePause_ = activity_;
        activity_ = Activity::Paused;
        return true;
    case K::Resumed:
        if (activity_ != Activity::Paused) return false;
        activity_ = beforePause_;
        return true;
    case K::Stopped:
        // A Stopped before anything started leaves the line at "Ready".
        if (activity_ == Activity::Idle) return false;
        activity_ = Activity::Stopped;
        stalled_ = false;
        return true;
    case K::MediaFailure:
    // A failure leaves the activity alone and only adds its reason to the line.
    case K::PictureFailure: problem_ = std::string(e.reason); return true;
    case K::NotFound:
        asana_ = std::string(e.asana);
        activity_ = Activity::NotFound;
        return true;
    case K::VideoEnd:
        activity_ = Activity::Ended;
        stalled_ = false;
        return true;
    case K::Stalled:
        stalled_ = true;
        problem_ = std::string(e.reason);
        return true;
    }
    return false;
}

bool LessonStatus::CallFailed(const Member& member, std::string_view asana, std::string_view problem) {
    problem_ = std::string(problem);
    // Only a failed start changes the activity; other failed calls just set the problem text.
    if (member.kind == MemberKind::Start) {
        asana_ = std::string(asana);
        activity_ = Activity::Failed;
    }
    return true;
}

std::string LessonStatus::Text() const {
    using M = LessonEvent::Mode;
    if (activity_ == Activity::Idle) return "Ready";
    std::string s = asana_.empty() ? std::string("(no name)") : asana_;
    s += " \u2014 ";
    switch (activity_) {
    case Activity::Idle: break;
    case Activity::Playing: s += "playing"; break;
    case Activity::Previewing: s += mode_ == M::PhotoPreview ? "photo preview" : "preview"; break;
    case Activity::Paused: s += "paused"; break;
    case Activity::Stopped: s += "stopped"; break;
    case Activity::Ended: s += "ended"; break;
    // These two return at once: NotFound shows no position, and Failed already carries problem_,
    // so no suffix follows.
    case Activity::NotFound: return s + "not in the catalogue";
    case Activity::Failed: return s + "could not start: " + problem_;
    }
    const bool current =
        activity_ == Activity::Playing || activity_ == Activity::Previewing || activity_ == Activity::Paused;
    // Video, number 2 of 4, action "Hold the pose" gives "· cue 2 of 4: Hold the pose"; Photo, 2
    // of 3, gives "· photo 2 of 3" with no action. A count of 0 drops the "of" part.
    if (current && number_ > 0) {
        const bool video = mode_ == M::Video;
        s += (video ? " \u00b7 cue " : " \u00b7 photo ") + std::to_string(number_);
        if (count_ > 0) s += " of " + std::to_string(count_);
        if (video && !action_.empty()) s += ": " + action_;
    }
    if (!problem_.empty()) s += " \u00b7 " + problem_;
    return s;
}

}  // namespace calmora::host
