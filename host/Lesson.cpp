/*
 * Gives the host its asana list, a check of the catalogue, and the Lesson object that drives one
 * control. Begin loads the control through its class factory and sets Resourcedir. It then posts
 * each script action at its time after the clock reading it took first, and plays the first asana.
 * After that, RaiseEvent moves to the next asana on each VideoEnd while autoAdvance is set. Every
 * entry into the control runs under a Depth guard. Dispose can therefore drop the control at once
 * but wait to delete the lesson until the outermost call has returned.
 */
#include "Lesson.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace calmora::host {
namespace {

// Only ASCII A to Z are folded; for example "LESSON.TXT" and "lesson.txt" match.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

std::string LessonFile(const std::string& resources) {
    namespace fs = std::filesystem;
    const fs::path exact = fs::path(resources) / "lesson.txt";
    std::error_code ec;
    // The error_code overloads stop a missing or unreadable folder from throwing. Such a failure
    // falls through to the scan and then to the exact path.
    if (fs::is_regular_file(exact, ec)) return exact.string();
    // Content made on a file system that ignores case may spell it LESSON.TXT or Lesson.txt.
    for (fs::directory_iterator it(resources, ec), end; !ec && it != end; it.increment(ec))
        if (SameIgnoringCase(it->path().filename().string(), "lesson.txt") && it->is_regular_file(ec))
            return it->path().string();
    // With no match, the exact path is returned anyway; opening it then fails, and LessonNames
    // yields an empty list.
    return exact.string();
}

std::string CatalogueProblem(const std::string& resources) {
    try {
        CatalogueSummary(resources);
        return {};
    } catch (const RuntimeError& e) {
        std::string words;
        switch (e.number()) {
        case err::DatabaseFileNotFound: words = "it is missing"; break;
        case err::NotAValidPassword: words = "its password is not the one this player knows"; break;
        case err::FileAlreadyInUse: words = "another program holds it"; break;
        case err::UnrecognizedDatabaseFormat: words = "it is damaged or not a catalogue"; break;
        default: words = "it cannot be read"; break;
        }
        // The error number and description follow the words, so the same words can still be told
        // apart by their cause.
        return "the catalogue " + resources + "/video/REZozi.mdb cannot be opened: " + words + " (" +
               std::to_string(e.number()) + " " + e.description() + ")";
    } catch (const std::exception& e) {
        return "the catalogue " + resources + "/video/REZozi.mdb cannot be opened: " + e.what();
    }
}

std::vector<std::string> LessonNames(const HostOptions& options) {
    // Asanas given in the options win over the file, even when the file exists.
    if (!options.asanas.empty()) return options.asanas;
    if (options.resources.empty()) return {};
    std::vector<std::string> names;
    std::ifstream in(LessonFile(options.resources));
    for (std::string line; std::getline(in, line);) {
        // A trailing carriage return is dropped so CRLF files give the same names. Empty lines and
        // lines starting with # are skipped; leading blanks stay part of the name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') names.push_back(line);
    }
    return names;
}

Lesson::Lesson(const HostOptions& options, Forms& runtime, host::Trace& trace, Poster post)
    : options_(options), runtime_(runtime), trace_(trace), post_(std::move(post)), asanas_(LessonNames(options)) {}

Lesson::~Lesson() = default;

class Lesson::Depth {
public:
    // Counts one call on the stack. When the last one unwinds after Dispose marked the lesson, the
    // lesson deletes itself, so nothing may use the lesson after that Depth goes out of scope.
    explicit Depth(Lesson& lesson) : lesson_(lesson) { ++lesson_.depth_; }
    ~Depth() {
        if (--lesson_.depth_ == 0 && lesson_.disposed_) delete &lesson_;
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

private:
    Lesson& lesson_;
};

void Lesson::Dispose(std::unique_ptr<Lesson> lesson) {
    if (!lesson) return;
    // The control is reset first so that later Call invocations become no-ops, whether or not
    // deletion is deferred.
    lesson->control_.reset();  // safe inside the control's own calls too
    // With no call on the stack, the unique_ptr deletes the lesson on return. Otherwise ownership
    // is released, and the outermost Depth deletes it.
    if (lesson->depth_ == 0) return;
    lesson->disposed_ = true;
    lesson.release();  // deleted by the outermost Depth
}

int Lesson::PlayMember(Mode mode) {
    switch (mode) {
    case Mode::Preview: return dispid::Preview;
    case Mode::PhotoPreview: return dispid::Ppreview;
    case Mode::Play: break;
    }
    return dispid::fileOpen;
}

void Lesson::Load() {
    void* factory = nullptr;
    if (DllGetClassObject(&CLSID_VideoCntl, &IID_IClassFactory, &factory) != kS_OK || !factory)
        throw std::runtime_error("sync.ocx does not hand out the VideoCntl class");
    control_ = static_cast<IClassFactory*>(factory)->CreateInstance(*this);
    control_->InitNew();
    Call(dispid::Resourcedir, options_.resources);
}

void Lesson::Begin(const std::vector<ScriptAction>& script) {
    // The clock is read before Load, so script times include the time the control takes to load.
    const std::int64_t t0 = runtime_.clock().nowMs();
    Load();
    for (const auto& a : script) {
        const Member* m = FindMember(a.member);
        if (!m) throw std::runtime_error("no member " + a.member);
        // Each posted action copies the id and argument but captures this, so it relies on the
        // lesson still existing when the poster runs it.
        post_(t0 + a.atMs, [this, id = m->dispid, argument = a.argument] { Call(id, argument); });
    }
    // An empty list marks the lesson done at once, without calling any play member.
    if (asanas_.empty()) {
        done_ = true;
        return;
    }
    PlayAt(0);
}

void Lesson::PlayAt(std::size_t index) {
    index_ = index;
    // at() throws std::out_of_range for an index past the list, before any call is made.
    Call(dispid::AsanaNaME, asanas_.at(index));
    Call(PlayMember(options_.mode));
}

void Lesson::Call(int id, const std::optional<std::string>& argument) {
    using Kind = IVideoCntl::InvokeKind;
    // Calls after Dispose has reset the control do nothing.
    if (!control_) return;
    const Depth depth(*this);
    const Member& m = MemberById(id);
    IVideoCntl& c = *control_;
    try {
        switch (m.kind) {
        case MemberKind::Property: {
            trace_.Call(m.name, argument.value_or(""), true);
            const std::array<Variant, 1> value{Variant(argument.value_or(""))};
            c.Invoke(m.dispid, Kind::PropertyPut, value);
            break;
        }
        case MemberKind::Start:
            if (argument) {  // a script may name the asana with the call
                trace_.Call(MemberById(dispid::AsanaNaME).name, *argument, true);
                const std::array<Variant, 1> name{Variant(*argument)};
                c.Invoke(dispid::AsanaNaME, Kind::PropertyPut, name);
            }
            trace_.Call(m.name, c.get_AsanaNaME(), true);
            // mediaOpen_ becomes true again only when the control reports AsanaStarted through
            // OnLessonEvent.
            mediaOpen_ = false;  // a start closes everything first; its AsanaStarted opens again
            c.Invoke(m.dispid, Kind::Method);
            break;
        case MemberKind::Transport:
            trace_.Call(m.name, {}, false);
            c.Invoke(m.dispid, Kind::Method);
            break;
        }
    } catch (const RuntimeError& e) {
        trace_.CallFailed(m.name, e.number(), e.description());
        // control_ is checked again because the failing call may have led, from inside, to Dispose
        // resetting it.
        if (onCallFailed && control_) onCallFailed(m, control_->get_AsanaNaME(), e);
    }
}

void Lesson::OnLessonEvent(const LessonEvent& event) {
    using K = LessonEvent::Kind;
    switch (event.kind) {
    case K::AsanaStarted: mediaOpen_ = true; break;
    case K::Stopped:
    case K::VideoEnd:
    case K::NotFound: mediaOpen_ = false; break;
    case K::Stalled: trace_.Stalled(event.asana, event.reason); break;
    default: break;
    }
    // State is updated before the observers hear of the event, so an observer reading MediaOpen
    // sees the new value.
    for (LessonObserver* o : observers) o->OnLessonEvent(event);
}

void Lesson::RaiseEvent(int dispid, std::string_view eventName) {
    const Depth depth(*this);
    trace_.Event(eventName);
    if (dispid != dispid::VideoEnd) return;
    // Example: with 3 asanas and index_ 1, a VideoEnd plays index 2. At index 2, 3 < 3 fails, so
    // done_ is set. With autoAdvance off at index 0, neither branch runs and the lesson is not
    // done.
    if (autoAdvance && index_ + 1 < asanas_.size()) {
        PlayAt(index_ + 1);
    } else if (index_ + 1 >= asanas_.size()) {
        done_ = true;
    }
    if (onVideoEnd) onVideoEnd();
}

}  // namespace calmora::host
