// The status line, from the control's lesson events and the window's failed calls.
#include "gui/LessonStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using calmora::LessonEvent;
using calmora::host::Activity;
using calmora::host::FindMember;
using calmora::host::LessonStatus;
using K = LessonEvent::Kind;
using M = LessonEvent::Mode;

// One step: an event, or (failed set) a failed call of that member.
struct Step {
    // The event to apply, or, for a failed call, only a carrier: its asana and text are what the
    // loop passes to CallFailed.
    LessonEvent event;
    // Name of the member looked up with FindMember; null means the step is applied as an event
    // instead.
    const char* failed = nullptr;
};

// Builds an event step: the aggregate `{e}` leaves failed null, and text and reason default to
// empty strings, so a cue without an action and a failure without a reason can be built alike.
Step Ev(K kind, const char* asana, M mode, int number, int count, const char* text = "", const char* reason = "") {
    LessonEvent e;
    e.kind = kind;
    e.asana = asana;
    e.mode = mode;
    e.number = number;
    e.count = count;
    e.text = text;
    e.reason = reason;
    return {e};
}
// The asana goes in event.asana and the problem in event.text because the test loop reads them
// from there when it calls CallFailed; the kind, mode and counts are left at their defaults.
Step Failed(const char* member, const char* asana, const char* problem) {
    Step s;
    s.event.asana = asana;
    s.event.text = problem;
    s.failed = member;
    return s;
}

// One scenario: the steps replayed in order, then the expected status text and activity.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string text;
    Activity activity;
};

TEST(LessonStatus, FollowsTheLessonEvents) {
    // Shared steps: the video asana has count 2, so its cues read "cue N of 2"; the photo asana
    // has count 3.
    const Step video = Ev(K::AsanaStarted, "Trikonasana", M::Video, 0, 2);
    const Step cue1 = Ev(K::CueStarted, "Trikonasana", M::Video, 1, 2, "Stretch to the right");
    const Step cue2 = Ev(K::CueStarted, "Trikonasana", M::Video, 2, 2, "Hold the pose");
    const Step photos = Ev(K::AsanaStarted, "Tadasana", M::Photo, 0, 3);
    // The failure cases show that a media failure's reason is appended after the state, and that a
    // new asana drops the reason. A Pause with no asana running leaves "Ready" and Idle.
    const Case cases[] = {
        {"nothing yet", {}, "Ready", Activity::Idle},
        {"video, first cue",
         {video, cue1},
         "Trikonasana \u2014 playing \u00b7 cue 1 of 2: Stretch to the right",
         Activity::Playing},
        {"video, second cue after a hold",
         {video, cue1, Ev(K::Held, "Trikonasana", M::Video, 1, 2), cue2},
         "Trikonasana \u2014 playing \u00b7 cue 2 of 2: Hold the pose",
         Activity::Playing},
        {"a cue without an Action",
         {video, Ev(K::CueStarted, "Trikonasana", M::Video, 1, 2)},
         "Trikonasana \u2014 playing \u00b7 cue 1 of 2",
         Activity::Playing},
        {"paused and resumed",
         {video, cue1, Ev(K::Paused, "Trikonasana", M::Video, 1, 2), Ev(K::Resumed, "Trikonasana", M::Video, 1, 2)},
         "Trikonasana \u2014 playing \u00b7 cue 1 of 2: Stretch to the right",
         Activity::Playing},
        {"paused",
         {video, cue1, Ev(K::Paused, "Trikonasana", M::Video, 1, 2)},
         "Trikonasana \u2014 paused \u00b7 cue 1 of 2: Stretch to the right",
         Activity::Paused},
        {"photos",
         {photos, Ev(K::PhotoShown, "Tadasana", M::Photo, 1, 3), Ev(K::PhotoShown, "Tadasana", M::Photo, 2, 3)},
         "Tadasana \u2014 playing \u00b7 photo 2 of 3",
         Activity::Playing},
        {"photo preview",
         {Ev(K::AsanaStarted, "Tadasana", M::PhotoPreview, 0, 3), Ev(K::PhotoShown, "Tadasana", M::PhotoPreview, 1, 3)},
         "Tadasana \u2014 photo preview \u00b7 photo 1 of 3",
         Activity::Previewing},
        {"video preview",
         {Ev(K::AsanaStarted, "Trikonasana", M::VideoPreview, 0, 0)},
         "Trikonasana \u2014 preview",
         Activity::Previewing},
        {"stopped", {photos, Ev(K::Stopped, "Tadasana", M::Photo, 0, 3)}, "Tadasana \u2014 stopped", Activity::Stopped},
        {"ended", {photos, Ev(K::VideoEnd, "Tadasana", M::Photo, 3, 3)}, "Tadasana \u2014 ended", Activity::Ended},
        {"not found",
         {Ev(K::NotFound, "Nope", M::Video, 0, 0)},
         "Nope \u2014 not in the catalogue",
         Activity::NotFound},
        {"a start that fails",
         {Failed("Preview", "Nope", "3021 No current record.")},
         "Nope \u2014 could not start: 3021 No current record.",
         Activity::Failed},
        {"a sound that cannot be opened is shown with the state",
         {video, Ev(K::MediaFailure, "Trikonasana", M::Video, 0, 2, "open x", "no such file"), cue1},
         "Trikonasana \u2014 playing \u00b7 cue 1 of 2: Stretch to the right \u00b7 no such file",
         Activity::Playing},
        {"a new asana forgets the last one's failure",
         {video, Ev(K::MediaFailure, "Trikonasana", M::Video, 0, 2, "open x", "no such file"), photos},
         "Tadasana \u2014 playing",
         Activity::Playing},
        {"an asana that cannot go on says why",
         {video, cue1, Ev(K::Stalled, "Trikonasana", M::Video, 1, 2, "", "the video ended at picture 9")},
         "Trikonasana \u2014 playing \u00b7 cue 1 of 2: Stretch to the right \u00b7 the video ended at picture 9",
         Activity::Playing},
        {"Pause with nothing running changes nothing", {Ev(K::Paused, "", M::Video, 0, 0)}, "Ready", Activity::Idle},
    };
    // Each case gets its own LessonStatus, so nothing from one scenario carries into the next.
    for (const Case& c : cases) {
        LessonStatus status;
        for (const Step& s : c.steps) {
            // The member name is dereferenced after FindMember, so every name given to Failed must
            // be one that FindMember knows.
            if (s.failed)
                status.CallFailed(*FindMember(s.failed), s.event.asana, s.event.text);
            else
                status.Apply(s.event);
        }
        // The case name is streamed after each check so that a failure names its scenario.
        EXPECT_EQ(status.Text(), c.text) << c.name;
        EXPECT_EQ(status.activity(), c.activity) << c.name;
    }
}

// The window offers a way on while the asana cannot go on, and no longer once something moves it.
TEST(LessonStatus, KnowsWhileAnAsanaCannotGoOn) {
    // Each pair holds an event kind and the stalled() value expected right after it. Paused and
    // Resumed keep a stall, while CueStarted, Stopped, AsanaStarted and VideoEnd clear it.
    const std::pair<K, bool> steps[] = {
        {K::AsanaStarted, false}, {K::Stalled, true},   {K::Paused, true},   {K::Resumed, true},
        {K::CueStarted, false},   {K::Stalled, true},   {K::Stopped, false}, {K::AsanaStarted, false},
        {K::Stalled, true},       {K::VideoEnd, false},
    };
    // A single status is shared by all steps here, unlike the table test, because the check
    // depends on what earlier events left behind.
    LessonStatus status;
    for (const auto& [kind, stalled] : steps) {
        // Every event carries the same asana, the position 1 of 2 and the reason "why"; only the
        // kind varies.
        status.Apply(Ev(kind, "Trikonasana", M::Video, 1, 2, "", "why").event);
        // The kind is printed as an int so the failing step can be found in the list.
        EXPECT_EQ(status.stalled(), stalled) << static_cast<int>(kind);
    }
}

}  // namespace
