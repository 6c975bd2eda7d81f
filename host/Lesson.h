// The host side of a lesson: places one control, gives it the resource folder and the first asana,
// and on each VideoEnd sets the next name and calls again from inside the handler. Shared by the
// headless and the GUI host.
#pragma once

#include "HostOptions.h"
#include "Members.h"
#include "Script.h"
#include "Trace.h"

#include <calmora/sync.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calmora::host {

class Lesson final : public ContainerSite, private LessonObserver {
public:
    // Queues a host event at a time of the runtime's clock.
    using Poster = std::function<void(std::int64_t atMs, std::function<void()>)>;

    Lesson(const HostOptions& options, Forms& runtime, host::Trace& trace, Poster post);
    ~Lesson() override;
    // Destroys a lesson, also from inside one of its own calls (a window event run while the control
    // yields or shows a box): the control goes at once, the lesson once its calls have returned.
    static void Dispose(std::unique_ptr<Lesson> lesson);

    // Loads the control, sets Resourcedir, starts the first asana, schedules the script.
    void Begin(const std::vector<ScriptAction>& script);
    // Loads the control and sets Resourcedir only (a window waiting for the user's choice).
    void Load();
    bool Loaded() const { return control_ != nullptr; }
    // A host call by dispatch id (see Members.h), traced; an error the member returns is traced and
    // handed to onCallFailed, not thrown. A start member's argument names the asana first.
    void Call(int dispid, const std::optional<std::string>& argument = std::nullopt);
    // Plays the asana at index (sets AsanaNaME, then the mode's member).
    void PlayAt(std::size_t index);
    // The member that plays an asana in a mode: fileOpen, Preview or Ppreview.
    static int PlayMember(Mode mode);

    bool Done() const { return done_; }
    std::size_t CurrentIndex() const { return index_; }
    const std::vector<std::string>& Asanas() const { return asanas_; }
    IVideoCntl& Control() { return *control_; }
    // Whether an asana has started and has neither ended nor been stopped, as the lesson events tell:
    // a paused asana can still be resumed.
    bool MediaOpen() const { return mediaOpen_; }
    // Receive the control's lesson events, in order (not owned; each must outlive the lesson).
    std::vector<LessonObserver*> observers;
    // Called when a member the host called returned an error, with the asana named at the time.
    std::function<void(const Member&, std::string_view asana, const RuntimeError&)> onCallFailed;
    // Called after each VideoEnd (GUI status line).
    std::function<void()> onVideoEnd;
    // Whether a VideoEnd plays the next asana of the list (the GUI can turn this off).
    bool autoAdvance = true;

    // ContainerSite
    void PropertyChanged(std::string_view) override {}
    void RaiseEvent(int dispid, std::string_view eventName) override;
    Forms& Runtime() override { return runtime_; }
    std::string MediaEngine() override { return options_.media; }
    TraceSink* Trace() override { return &trace_; }
    LessonObserver* LessonEvents() override { return this; }

private:
    void OnLessonEvent(const LessonEvent& event) override;

    HostOptions options_;
    Forms& runtime_;
    host::Trace& trace_;
    Poster post_;
    std::vector<std::string> asanas_;
    std::unique_ptr<IVideoCntl> control_;
    class Depth;     // held by every call into the lesson
    int depth_ = 0;  // its calls on the stack
    bool disposed_ = false;
    std::size_t index_ = 0;
    bool done_ = false;
    bool mediaOpen_ = false;
};

// The asana names to play: the ones given, else the lines of <resources>/lesson.txt.
std::vector<std::string> LessonNames(const HostOptions& options);
// <resources>/lesson.txt, or the file of that name in another letter case ("LESSON.TXT").
std::string LessonFile(const std::string& resources);
// Why the catalogue of a resource folder cannot be opened, in words with its error number; "" when it
// opens.
std::string CatalogueProblem(const std::string& resources);

}  // namespace calmora::host
