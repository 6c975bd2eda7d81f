// The forms runtime a control runs on: timers, picture boxes (each with a video output), a modal
// message box, processing pending events, the folder of the running component and a clock. Everything
// is called on the UI thread, except VideoOutput::Show (see there).
//
// Two implementations ship with sync.ocx: a headless one (virtual or real clock; see
// CreateHeadlessRuntime) and a Qt 6 Widgets one (CreateQtRuntime; not in a build without Qt). A host may supply its own by
// implementing Forms.
#pragma once

#include <calmora/Export.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace calmora {

// Milliseconds since the runtime started. The virtual clock moves only when the host advances it.
class CALMORA_API Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
};

// A timer control. Rules every implementation keeps:
// - enabling at time t schedules ticks at t+i, t+2i, ... for interval i;
// - enabling an enabled timer changes nothing; disabling it, or setting its interval, cancels the
//   schedule (enabling again restarts the phase);
// - a tick runs with the clock at its deadline; at equal deadlines the timer created first ticks first;
// - a tick never starts while an earlier tick of the same timer is still running (it waits in a modal
//   report further down the stack): that tick is skipped;
// - an exception escaping the tick handler is caught by the runtime, written to standard error and
//   passed to the error handler (Forms::SetTickErrorHandler); it ends that tick only.
class CALMORA_API Timer {
public:
    virtual ~Timer() = default;
    virtual int Interval() const = 0;
    virtual void SetInterval(int ms) = 0;
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
};

// One decoded picture of a video. The pixels are shared, never copied: they stay valid while any
// copy of the frame lives (pixels owns them), so an output may keep a frame for as long as it shows it.
struct VideoFrame {
    enum class Format {
        I420,   // planes Y, U, V; U and V at half the width and height (what MPEG decoders give)
        RGB32,  // plane 0 only: one 32-bit 0xffRRGGBB word per pixel in native byte order
    };
    Format format = Format::RGB32;
    int width = 0;
    int height = 0;
    const std::uint8_t* planes[3] = {};
    int strides[3] = {};  // bytes from one row to the next, per plane
    std::shared_ptr<const void> pixels;
};

// Where a picture box shows a video. A media engine playing a video into the box hands it each frame
// at the frame's time and calls Clear when the video closes; the box draws the frames itself, scaled
// with the control's surface like its picture, and the last frame stays on screen (through repaints
// and resizes) until the next frame or Clear, when the box's picture shows again.
//
// Thread rules:
// - PreferredFormat and Clear are called on the UI thread;
// - Show may be called on any thread (a decoder's streaming thread), for one frame at a time; it
//   must return soon and never wait for the UI thread (which may itself be waiting for the engine):
//   an output that paints hands the frame over to the UI thread and paints it there;
// - Clear comes after the last Show of a video has returned.
class CALMORA_API VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // The format the output takes frames in with the least work; engines may give either format.
    virtual VideoFrame::Format PreferredFormat() const = 0;
    virtual void Show(VideoFrame frame) = 0;
    virtual void Clear() = 0;
};

// A picture box control.
class CALMORA_API PictureBox {
public:
    virtual ~PictureBox() = default;
    // Loads the picture file and shows it (top-left, at its size on the control's surface, which
    // scales; see Forms::Surface). "" assigns the empty picture.
    // The path may use "\" separators and any letter case (resolved like every path of the control).
    // Throws RuntimeError 53 when the file does not exist, 481 when it is not a picture; the box then
    // keeps what it showed.
    virtual void SetPicture(std::string_view file) = 0;
    // The resolved path of the picture shown, "" for the empty picture.
    virtual std::string Picture() const = 0;
    // The handle that names the box to a media engine ("style child parent <handle>" in an open
    // command), through Forms::VideoOutputFor. Both runtimes that ship number their boxes 1, 2, ...
    // in the order they are made (Picture1 is 1 in the control); 0 once the box's window is gone. It
    // is no native window: the box draws the video itself, on X11 and Wayland alike.
    virtual std::int64_t hWnd() const = 0;
};

// Position and size in pixels, relative to the control's surface.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

class CALMORA_API Forms {
public:
    virtual ~Forms() = default;

    // A timer control; onTick runs on every tick (the Timer event).
    virtual std::unique_ptr<Timer> CreateTimer(std::string_view name, int intervalMs, bool enabled,
                                               std::function<void()> onTick) = 0;
    // A picture box on the control's surface.
    virtual std::unique_ptr<PictureBox> CreatePictureBox(std::string_view name, Rect where) = 0;
    // Modal message box with an OK button only and no icon; an empty title gives the application's
    // default caption. Pending events (timer ticks included) go on being processed while it shows.
    virtual void MsgBox(std::string_view prompt, std::string_view title = {}) = 0;
    // Processes the events that are pending now, once (due timer ticks, queued host calls).
    virtual void DoEvents() = 0;
    // Real path of the folder that holds the running component (sync.ocx), without a trailing "/".
    virtual std::string AppPath() const = 0;
    virtual const Clock& clock() const = 0;
    // Receives errors that escaped a tick handler (after they were written to standard error).
    virtual void SetTickErrorHandler(std::function<void(std::string_view timer, std::string_view what)> h) = 0;
    // The native widget of the control's surface, for the host to place (the QWidget* in the Qt
    // runtime); null for a runtime without one, such as the headless runtime.
    //
    // Sizing the control: the surface is designed at 352 by 288 pixels; that is its size hint and its
    // minimum size, and it expands. A host puts it in a layout (or resizes it) and gives it any size:
    // the whole design scales uniformly to fit, aspect kept, centred on the widget's background
    // colour; pictures and video frames are drawn with smooth filtering. At 352 by 288 everything is
    // drawn 1:1, where the design puts it.
    virtual void* Surface() { return nullptr; }
    // The video output of this runtime's picture box with that handle, or null when no box has it (a
    // runtime without video outputs, a box that is gone). An engine keeps the output while its video
    // is open.
    virtual std::shared_ptr<VideoOutput> VideoOutputFor(std::int64_t /*hWnd*/) { return nullptr; }
};

// The headless runtime: no window, pictures decoded but not shown, video outputs that keep the last
// frame they were given (in the engine's format, converted only when read), message boxes recorded and
// dismissed at once (after processing pending events once, as a modal box would). Its event loop
// belongs to the host, which drives it with the calls below.
class CALMORA_API HeadlessRuntime : public Forms {
public:
    enum class ClockKind { Virtual, Real };

    // Virtual clock only: moves the clock forward by ms, running every due host event and timer tick
    // in time order (host events before ticks at equal times).
    virtual void Advance(std::int64_t ms) = 0;
    // Runs what is due now (host events first, then timer ticks in order), once.
    virtual void RunDue() = 0;
    // The time of the next scheduled timer tick or host event, or -1 when none is scheduled.
    virtual std::int64_t NextDeadline() const = 0;
    // Real clock: runs the loop until stop() returns true, sleeping until the next deadline (at most
    // maxSleepMs at a time). Virtual clock: jumps from deadline to deadline instead.
    virtual void RunUntil(const std::function<bool()>& stop, int maxSleepMs = 50) = 0;
    // Queues a host event (a click, a scripted call) to run at the given time on the UI thread; it also
    // runs inside DoEvents and modal message boxes when due.
    virtual void Post(std::int64_t atMs, std::function<void()> hostEvent) = 0;
    // Called on every pass of the loop and of DoEvents, to poll host inputs (stdin keys).
    virtual void AddEventSource(std::function<void()> poll) = 0;
    // Replaces the folder reported by AppPath (tests, hosts that keep content elsewhere).
    virtual void SetAppPath(std::string folder) = 0;
    // Called inside each message box (after the pending events); default: nothing.
    virtual void SetMsgBoxHook(std::function<void(std::string_view prompt, std::string_view title)> h) = 0;
};

CALMORA_API std::unique_ptr<HeadlessRuntime> CreateHeadlessRuntime(HeadlessRuntime::ClockKind clock);

// An input a host waits for, told by a descriptor (a terminal, a pipe, a signal's self-pipe): on the
// real clock, RunUntil's sleeps end as soon as fd is readable, and every pass of the loop (and of
// DoEvents) calls onReadable while fd is readable, on the UI thread. onReadable reads what came and
// returns false to stop watching fd (at the end of its input). A host whose inputs are all watched
// need not wake every maxSleepMs to poll them. Only for a runtime made by CreateHeadlessRuntime.
CALMORA_API void WatchInput(HeadlessRuntime& runtime, int fd, std::function<bool()> onReadable);

// The Qt 6 Widgets runtime. parentWidget is the QWidget* the control's surface is placed in (may be
// null for a top-level surface); a QApplication must exist, on any Qt platform (wayland, xcb, ...). A library built without Qt
// Widgets throws RuntimeError 5.
CALMORA_API std::unique_ptr<Forms> CreateQtRuntime(void* parentWidget);
// qtRuntime.Surface(): the QWidget* of the control's surface created by a Qt runtime.
CALMORA_API void* QtRuntimeSurface(Forms& qtRuntime);

}  // namespace calmora
