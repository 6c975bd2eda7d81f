/*
 * Turns lesson events and host failures into time-stamped lines for a person to read.
 * OnLessonEvent, CallFailed and TickFailed each build their text and pass it to Line. Line puts
 * the clock reading, formatted by Clocktime, in front of the text and writes the result to the
 * given stream, flushing after each line when asked.
 */
#include "LessonLog.h"

namespace calmora::host {
namespace {

std::string Counted(int n, std::string_view one, std::string_view many) {
    // Counted(1, "cue", "cues") gives "1 cue"; Counted(0, ...) gives "0 cues".
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "m:ss.t", minutes unbounded: a lesson's clock reads from its start.
std::string Clocktime(std::int64_t ms) {
    // A negative reading is shown as zero.
    if (ms < 0) ms = 0;
    char text[32];
    // Example: 72345 ms gives minutes 1, seconds 72 % 60 = 12 and tenths 723 % 10 = 3, so the text
    // is "  1:12.3", the minutes padded to three places.
    std::snprintf(text, sizeof text, "%3lld:%02lld.%lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10));
    return text;
}

}  // namespace

LessonLog::LessonLog(const Clock& clock, std::FILE* out, bool flushEachLine)
    : clock_(clock), out_(out), flush_(flushEachLine) {}

std::string LessonLog::Describe(const LessonEvent& e) {
    using K = LessonEvent::Kind;
    using M = LessonEvent::Mode;
    std::string s = std::string(e.asana) + ": ";
    // Built once for the cue and photo lines; for example number 2 and count 3 give "2 of 3".
    const std::string of = std::to_string(e.number) + " of " + std::to_string(e.count);
    switch (e.kind) {
    case K::AsanaStarted:
        switch (e.mode) {
        case M::Video: return s + "video, " + Counted(e.count, "cue", "cues");
        case M::Photo: return s + Counted(e.count, "photo", "photos");
        case M::VideoPreview: return s + "video preview";
        case M::PhotoPreview: return s + "photo preview, " + Counted(e.count, "photo", "photos");
        }
        // A mode outside the four listed leaves the switch, and the line is just the asana name
        // and colon.
        break;
    case K::CueStarted: return s + "cue " + of + (e.text.empty() ? "" : ": " + std::string(e.text));
    case K::PhotoShown: return s + "photo " + of;
    case K::Held: return s + "video waits at frame " + std::to_string(e.frame) + " for the cue to end";
    case K::Paused: return s + "paused";
    case K::Resumed: return s + "resumed";
    case K::Stopped: return s + "stopped";
    case K::MediaFailure: return s + "media failed: " + std::string(e.text) + ": " + std::string(e.reason);
    case K::PictureFailure: return s + "cannot show " + std::string(e.text) + ": " + std::string(e.reason);
    case K::NotFound: return s + "not in the catalogue";
    case K::VideoEnd: return s + "finished";
    case K::Stalled: return s + "cannot go on: " + std::string(e.reason);
    }
    return s;
}

void LessonLog::OnLessonEvent(const LessonEvent& event) { Line(Describe(event)); }

void LessonLog::CallFailed(const Member& member, std::string_view asana, const RuntimeError& error) {
    Line(std::string(asana) + ": " + std::string(member.name) + " failed: " + std::to_string(error.number()) + " " +
         error.description());
}

void LessonLog::TickFailed(std::string_view timer, std::string_view what) {
    Line(std::string(timer) + " failed: " + std::string(what));
}

void LessonLog::Line(std::string_view text) {
    std::string line = Clocktime(clock_.nowMs()) + "  ";
    line += text;
    line += '\n';
    // The whole line is written in one call, so the time and text stay together.
    std::fwrite(line.data(), 1, line.size(), out_);
    if (flush_) std::fflush(out_);
}

}  // namespace calmora::host
