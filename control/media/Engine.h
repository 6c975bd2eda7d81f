// The engine behind the media command interface: one Device per open alias. The interpreter
// (Interpreter.h) turns command texts into calls on these; engines know nothing of command texts.
// All calls come on the UI thread.
#pragma once

#include <calmora/Error.h>
#include <calmora/Runtime.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace calmora::media {

enum class Mode { Stopped, Playing, Paused };

// What a caller reads of a device, for NextChangeMs.
enum class Reading { Mode, PositionMs, PositionFrames };
// NextChangeMs: no change by the passing of time alone.
inline constexpr std::int64_t kNoTimedChange = -1;
// NextChangeMs: a caller that acts on no position.
inline constexpr std::int64_t kNeverPosition = std::numeric_limits<std::int64_t>::max();

// A failing command or query: a number (below) and a message in our own words, naming the file or
// alias where there is one.
class MediaError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

namespace mcierr {
inline constexpr int UnrecognizedKeyword = 259;
inline constexpr int UnrecognizedCommand = 261;
inline constexpr int DeviceFailure = 262;  // the engine failed while playing or opening
inline constexpr int UnknownAlias = 263;   // no device open under that alias
inline constexpr int Unsupported = 274;    // the device cannot do that (frames on a sound)
inline constexpr int FileNotFound = 275;
inline constexpr int NoDecoder = 266;  // a media file whose stream has no decoder here
inline constexpr int AliasInUse = 289;
inline constexpr int NotMediaFile = 296;
inline constexpr int MissingParameter = 417;
}  // namespace mcierr

struct OpenParams {
    std::string path;               // file-system path, already resolved ("/" separators)
    std::int64_t parentWindow = 0;  // "style child parent <h>": handle of the picture box to show the video in
    bool child = false;             // "style child" was given
};

class Device {
public:
    virtual ~Device() = default;  // closes the device and frees what it holds
    // Starts or resumes; while playing: no change; at the end: stays stopped.
    virtual void Play() = 0;
    // Pauses; while paused or stopped: no change.
    virtual void Pause() = 0;
    // Stopped after open and once the end is reached; Playing from Play on; Paused after Pause.
    virtual Mode GetMode() = 0;
    // Milliseconds from the start of the media; stays at the length at the end.
    virtual std::int64_t PositionMs() = 0;
    // Frames from the first frame; throws MediaError(Unsupported) on a device without video.
    virtual std::int64_t PositionFrames() = 0;
    // Why playback stopped before the end of the media (a read error, a stream that breaks off), once
    // the device has seen it; "" while nothing failed. Such a device reads "stopped" from then on.
    virtual std::string PlaybackFailure() { return {}; }
    // The earliest clock time (Clock::nowMs) at which the mode, and the position when reading says so,
    // may answer differently with no command given, nowMs being the time now: kNoTimedChange when
    // only a notice on the engine's NewsFd (or nothing) can change them. Positions below positionFrom
    // count as one answer (a caller that acts only once the position reaches it); 0: every position
    // counts, kNeverPosition: none does. Default: nowMs + 1, no promise at all.
    virtual std::int64_t NextChangeMs(std::int64_t nowMs, Reading /*reading*/, std::int64_t /*positionFrom*/) {
        return nowMs + 1;
    }
};

class Engine {
public:
    virtual ~Engine() = default;
    // Throws MediaError: FileNotFound, NotMediaFile, NoDecoder, DeviceFailure.
    virtual std::unique_ptr<Device> Open(const OpenParams& params) = 0;
    // A descriptor that becomes readable when one of this engine's devices may answer differently on
    // its own (the end of a stream, a failure, a picture shown), for an event loop to wait on; -1 for
    // none. Call TakeNews to make it unreadable again. Another engine's devices never make it readable.
    virtual int NewsFd() { return -1; }
    virtual void TakeNews() {}
};

// Devices driven by the runtime's clock; lengths from the scenario file (may be empty) or from the
// files' own headers. See SimulatedEngine.h.
std::unique_ptr<Engine> MakeSimulatedEngine(const Clock& clock, const std::string& scenarioPath);
// GStreamer playback; initialises GStreamer at its first Open. A video opened with a parent handle is
// shown in the video output forms gives for it (Forms::VideoOutputFor); there must be one (the open
// fails otherwise). Without a parent (handle 0) the video plays unseen, in real time. forms may be
// null (no picture boxes at all) and must outlive the engine.
std::unique_ptr<Engine> MakeGStreamerEngine(Forms* forms = nullptr);

}  // namespace calmora::media
