/*
 * Turns each Observer callback into an Entry and sends it through Add, which stamps the time,
 * echoes a line and stores it, in that order. Format renders one entry; both Lines overloads
 * rebuild their text from the stored entries, without times.
 */
#include "MediaRecorder.h"

namespace calmora::media {

void Recorder::Command(std::string_view command) { Add({Kind::Command, 0, std::string(command), {}, true}); }

void Recorder::Failure(std::string_view command, std::string_view reason) {
    Add({Kind::Failure, 0, std::string(command), std::string(reason), false});
}

void Recorder::Query(std::string_view command, std::string_view reply, bool ok) {
    // With queries off they return here, before Add, so they are neither timed, echoed nor stored.
    if (!recordQueries_) return;
    Add({Kind::Query, 0, std::string(command), std::string(reply), ok});
}

void Recorder::Add(Entry e) {
    if (clock_) e.atMs = clock_->nowMs();
    if (echo_) {
        // At 1500 ms a command "play" echoes as "[1500] exec play".
        std::string line = clock_ ? "[" + std::to_string(e.atMs) + "] " + Format(e) : Format(e);
        echo_(line);
    }
    entries_.push_back(std::move(e));
}

std::string Recorder::Format(const Entry& e) {
    switch (e.kind) {
    case Kind::Command: return "exec " + e.command;
    case Kind::Failure: return "fail " + e.command + " -- " + e.detail;
    // A failed query shows "failed" in place of its reply.
    case Kind::Query: return "query " + e.command + " -> " + (e.ok ? e.detail : std::string("failed"));
    }
    // Only reached for a Kind outside the three cases: an empty line.
    return {};
}

std::vector<std::string> Recorder::Lines() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(Format(e));
    return out;
}

std::vector<std::string> Recorder::Lines(Kind kind) const {
    std::vector<std::string> out;
    for (const Entry& e : entries_)
        if (e.kind == kind) out.push_back(Format(e));
    return out;
}

}  // namespace calmora::media
