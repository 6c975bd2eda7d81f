// sync.ocx: the Calmora player control VideoCntl, for hosts.
//
// Embedding, in short:
//   1. Create a forms runtime: CreateQtRuntime(parentWidget) in a Qt program, or
//      CreateHeadlessRuntime(...) without a display (you then drive its event loop).
//   2. Implement ContainerSite: it hands the control that runtime, receives property-changed
//      notifications and the VideoEnd event.
//   3. Get the class factory with DllGetClassObject(&CLSID_VideoCntl, &IID_IClassFactory, &p) (or link
//      the library and call it directly), CreateInstance(site), then InitNew() or Load(bag).
//   4. put_Resourcedir(folder without trailing "/" or "\"), put_AsanaNaME(name), fileOpen(); on VideoEnd
//      set the next name and call fileOpen() again (allowed inside the handler).
// Members that fail throw calmora::RuntimeError with the error's number (3021: no such asana for
// Preview/Ppreview; 3024: catalogue missing; ...). fileOpen and StopPlay never throw for lesson
// content: fileOpen shows "Asana not found - <name>" itself; the numbers are listed in calmora/Error.h.
//
// The contract (each member of IVideoCntl below says which of these it does):
//   Thread. Everything runs on the UI thread, the one that runs the forms runtime's event loop (the
//     QApplication's thread for the Qt runtime; the thread calling RunUntil/Advance/RunDue for the
//     headless one): every member, and every call the control makes to the host (ContainerSite,
//     TraceSink, LessonObserver, PropertyBag). Nothing is locked; another thread must not call in.
//   Re-entry. Some members run the host's pending events before they return, so host code runs
//     inside them (a queued click, a posted host event, a due timer tick of any control):
//     - yield: the start members fileOpen, InitVideo, InitAudio and Ppreview call Forms::DoEvents
//       once or twice while they start an asana;
//     - box: a modal message box runs a nested event loop until it is dismissed (Qt; the headless
//       runtime runs the pending events once). fileOpen shows "Asana not found - <name>"; every member
//       that sends media commands shows the "Media error" box when a command fails (once per command
//       text until the next "close all", never two at a time), and so may every timer tick.
//     The control's ticks run from the runtime's loop: Timer1 (1 ms, a video asana's cues and a video
//     preview's end) and Timer2 (10 ms; 200 ms in a photo preview). A tick sends lesson events, may
//     show a media box, and raises VideoEnd as its last act: the host's RaiseEvent handler runs
//     inside the tick.
//   From where. The RaiseEvent handler (VideoEnd) and host events run inside a yield or box may call
//     every member and may destroy the control; a start member that finds it was superseded by such a
//     call ends there and does not undo it. LessonObserver, TraceSink and PropertyChanged must not
//     call the control's members (they may destroy it).
//   Lifetimes. The site and the forms runtime must outlive the control. The control may be destroyed
//     anywhere, also inside its own calls and events (in the VideoEnd handler, in a host event run in
//     a yield or box): it closes its media and stops its timers at once, calls nothing of the site
//     again (so the site may go right after it), and the call on the stack runs out without effect;
//     its memory is freed when that call returns, so the runtime must not be destroyed inside it.
//     Views passed to the host (LessonEvent, TraceSink arguments) are valid only during the call. The
//     class factory belongs to the library; the library stays loaded once loaded.
//
// Versions: CalmoraSyncVersion() is the library's file version ("1.02.0001"). A host built with these
// headers was built against CALMORA_SYNC_API_VERSION (calmora/Version.h); before it creates the
// control it should ask the library it loaded whether it serves that version:
//     if (!CalmoraSyncApiCompatible(CALMORA_SYNC_API_VERSION)) { /* refuse: wrong sync.ocx */ }
// (a dlopen host looks "CalmoraSyncApiCompatible" up by name like the other entry points).
#pragma once

#include <calmora/Error.h>
#include <calmora/Export.h>
#include <calmora/Runtime.h>
#include <calmora/Variant.h>
#include <calmora/Version.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calmora {

// The version of the headers; CalmoraSyncVersion() gives the loaded library's.
inline constexpr const char* kSyncVersion = CALMORA_SYNC_VERSION;
inline constexpr const char* kProgId = "Videocontrol.VideoCntl";
// OLE miscellaneous status of the class: recompose on resize, cannot link inside, inside-out,
// activate when visible, set client site first.
inline constexpr std::uint32_t kMiscStatus = 0x20191;
// Resource number of the 16x15, 16-colour toolbox bitmap; the image ships beside the library as
// "VideoCntl.30000.bmp".
inline constexpr int kToolboxBitmapId = 30000;

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    friend bool operator==(const Guid&, const Guid&) = default;
};
CALMORA_API std::string ToString(const Guid& g);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

// Identifiers of the type library Videocontrol (version 1.0, locale 0x409) and its members.
inline constexpr Guid LIBID_Videocontrol{0x5ed0e11e, 0xeae2, 0x4f32, {0x8f, 0x8e, 0x3b, 0x23, 0xb4, 0x89, 0x41, 0x96}};
inline constexpr Guid CLSID_VideoCntl{0x6b7e4a72, 0xf300, 0x4c44, {0xa5, 0x45, 0x11, 0xd2, 0x1e, 0xcb, 0x3c, 0x82}};
inline constexpr Guid IID__VideoCntl{0xe1e6b340, 0xd05e, 0x4241, {0xa3, 0x51, 0xdb, 0x51, 0xcf, 0x3c, 0x24, 0x03}};
inline constexpr Guid DIID___VideoCntl{0xcf5478c5, 0x1305, 0x4163, {0xb4, 0x15, 0x40, 0x7a, 0xc3, 0x8d, 0x77, 0xe6}};
inline constexpr Guid IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Dispatch ids of _VideoCntl and of the event interface __VideoCntl.
namespace dispid {
inline constexpr int AsanaNaME = 0x68030000;
inline constexpr int Resourcedir = 0x68030001;
inline constexpr int fileOpen = 0x60030002;
inline constexpr int InitAudio = 0x60030003;
inline constexpr int InitVideo = 0x60030004;
inline constexpr int StopPlay = 0x6003000A;
inline constexpr int Preview = 0x6003000B;
inline constexpr int Pause = 0x6003000C;
inline constexpr int Start = 0x6003000D;
inline constexpr int Ppreview = 0x6003000E;
inline constexpr int VideoEnd = 1;  // event, no arguments
}  // namespace dispid

// The container's property bag. ReadProperty gives the default when the key is absent; WriteProperty
// does not store a value equal to its default.
class CALMORA_API PropertyBag {
public:
    virtual ~PropertyBag() = default;
    virtual Variant ReadProperty(std::string_view name, const Variant& defaultValue) = 0;
    virtual void WriteProperty(std::string_view name, const Variant& value, const Variant& defaultValue) = 0;
};

class CALMORA_API MemoryPropertyBag final : public PropertyBag {
public:
    Variant ReadProperty(std::string_view name, const Variant& defaultValue) override {
        auto it = values_.find(std::string(name));
        return it == values_.end() ? defaultValue : it->second;
    }
    void WriteProperty(std::string_view name, const Variant& value, const Variant& defaultValue) override {
        if (value == defaultValue)
            values_.erase(std::string(name));
        else
            values_[std::string(name)] = value;
    }
    const std::map<std::string, Variant, std::less<>>& contents() const { return values_; }

private:
    std::map<std::string, Variant, std::less<>> values_;
};

// What the control did, for a host's trace. Paths and commands are given exactly as the control built
// them, valid only during the call. All calls come on the UI thread, from inside the control's members
// and ticks: a sink must not call the control.
class CALMORA_API TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void MediaCommand(std::string_view /*command*/) {}
    virtual void MediaFailure(std::string_view /*command*/, std::string_view /*reason*/) {}
    // ok is false when the query failed (no reply written).
    virtual void MediaQuery(std::string_view /*command*/, std::string_view /*reply*/, bool /*ok*/) {}
    virtual void MessageBox(std::string_view /*prompt*/) {}  // the control's own boxes only
    virtual void Picture(std::string_view /*file*/) {}       // each picture assigned to Picture1
    virtual void PictureFailure(std::string_view /*file*/, std::string_view /*reason*/) {}
};

// What happens in a lesson, typed, for a host's display (a status line, a terminal). Every event
// names the asana the control is playing and where it stands in it; the views are valid only during
// the call. Sent on the UI thread from inside the control's members and ticks: an observer must not call
// the control back (VideoEnd, raised through the site right after its event, is where a host moves on).
struct LessonEvent {
    enum class Kind {
        AsanaStarted,    // an asana's media start: count is its number of cues or photos (0 for a video preview)
        CueStarted,      // cue number of count: its sound is opened to play with the video; text: its Action
        PhotoShown,      // photo number of count is shown
        Held,            // the video reached frame, the next cue's start, and waits for the playing sound
        Paused,          // Pause was called
        Resumed,         // Start was called
        Stopped,         // StopPlay was called
        MediaFailure,    // text: the media command that failed, reason: why
        PictureFailure,  // text: the picture file that could not be shown, reason: why
        NotFound,        // fileOpen found no asana of that name ("Asana not found - ")
        VideoEnd,        // the asana has ended; the VideoEnd event follows
        Stalled,         // the asana cannot go on by itself (see below); reason: why, in words
    };
    // Stalled is raised at the end of a tick of Timer1 or Timer2 (not in a photo preview, which needs
    // no media) when that tick started no cue or photo and did not end the asana, its timer is still
    // enabled, and no open media device is playing: the ticks that follow would all find the same, so
    // nothing the control does will move the asana on. That is the case when the video stopped short
    // of the next cue's frame after the cue's sound ended, when a sound or the video could not be
    // opened (the video is then held at the next cue, or nothing plays at all), or when a device
    // failed while playing. Its time is that tick's: the first tick after the last playing device
    // stopped (for a device that could not be opened, the first tick after the other one stopped).
    // Raised once per stall: again only after a cue or photo started, or after a start member,
    // StopPlay, Pause or Start was called. It changes nothing in the control: its timer keeps ticking
    // and a host decides what follows (play the next asana, stop, wait). reason is the failure of a
    // device during playback, else "the video ended at picture 99 before the next cue at 120" when
    // that is what happened, else the last failed open of the asana in words ("The sound 'a2.mp2'
    // could not be opened: the file is missing. (R/sound/mp2/a2.mp2)"), else its last media failure;
    // frame: the video's position when it could be read, else 0. Kinds may be added at the end.
    enum class Mode { Video, Photo, VideoPreview, PhotoPreview };

    Kind kind = Kind::AsanaStarted;
    std::string_view asana;  // the asana being played (AsanaNaME when it was started)
    Mode mode = Mode::Video;
    int number = 0;  // the cue or photo now current, from 1 (0 before the first)
    int count = 0;   // the asana's cues or photos
    int frame = 0;   // Held: the frame the video waits at; Stalled: where the video stands
    std::string_view text;
    std::string_view reason;
};

class CALMORA_API LessonObserver {
public:
    virtual ~LessonObserver() = default;
    virtual void OnLessonEvent(const LessonEvent& event) = 0;
};

// Implemented by the host: the control's link to its container.
class CALMORA_API ContainerSite {
public:
    virtual ~ContainerSite() = default;
    // Marks the stored properties dirty; sent on every property put. May throw (the put then fails).
    // Must not call the control.
    virtual void PropertyChanged(std::string_view propertyName) = 0;
    // Raises an event (VideoEnd: dispid 1, no arguments), always as the last act of a timer tick. The
    // host's handler runs before it returns; it may call every member (set AsanaNaME and start the next
    // asana) and may destroy the control.
    virtual void RaiseEvent(int dispid, std::string_view eventName) = 0;
    // The forms runtime the control's timers and picture boxes live in, asked once when the control
    // is created; must outlive the control.
    virtual Forms& Runtime() = 0;
    // Ambient: which media engine plays: "gstreamer", "sim" or "sim:<scenario.json>".
    virtual std::string MediaEngine() { return "gstreamer"; }
    virtual TraceSink* Trace() { return nullptr; }
    // Receives the lesson's events (see LessonEvent); null when the host wants none.
    virtual LessonObserver* LessonEvents() { return nullptr; }
};

// The control's default interface _VideoCntl, its persistence and late-bound dispatch.
class CALMORA_API IVideoCntl {
public:
    virtual ~IVideoCntl() = default;

    // Members in interface order, each with what it may run of the host (see the contract above:
    // yield, box, events) besides the lesson events it sends. None raises VideoEnd itself.

    // Starts AsanaNaME: "close all", then the video or photo asana. Yields (once for a video, twice for
    // a photo asana); boxes: "Asana not found - <name>", media. Never throws for lesson content.
    virtual void fileOpen() = 0;
    // The photo and video start steps fileOpen runs, on the rows it opened. Yield as fileOpen; box:
    // media. Throw RuntimeError (91 without open rows).
    virtual void InitAudio() = 0;
    virtual void InitVideo() = 0;
    // Properties: no yield, no box. A put calls ContainerSite::PropertyChanged (which may throw).
    virtual std::string get_Resourcedir() = 0;
    virtual void put_Resourcedir(std::string value) = 0;
    virtual std::string get_AsanaNaME() = 0;
    virtual void put_AsanaNaME(std::string value) = 0;
    // "close all", timers off, catalogue closed. No yield; box: media. Never throws.
    virtual Variant StopPlay() = 0;
    // Plays AsanaNaME's video silently to its end (VideoEnd from Timer1), or its photos as Ppreview.
    // No yield (a photo-kind asana: as Ppreview); box: media. Throws RuntimeError (3021, 3024, ...).
    virtual Variant Preview() = 0;
    // Pause and resume what plays. No yield; box: media.
    virtual Variant Pause() = 0;
    virtual Variant Start() = 0;
    // Shows AsanaNaME's photos without sound, 200 ms apart. Yields once; box: media. Throws as Preview.
    virtual Variant Ppreview() = 0;

    // Late binding by dispatch id, as a script calls the control. Property puts take one argument.
    // Runs the member, with its yields and boxes.
    enum class InvokeKind { Method, PropertyGet, PropertyPut };
    virtual Variant Invoke(int dispid, InvokeKind kind, std::span<const Variant> args = {}) = 0;

    // Container notifications: a new instance, an instance loaded from saved state, saving. No yield,
    // no box; Load and Save call only the bag.
    virtual void InitNew() = 0;
    virtual void Load(PropertyBag& bag) = 0;
    virtual void Save(PropertyBag& bag) = 0;

    // The control's surface (the Qt runtime's QWidget*, null when headless).
    virtual void* Surface() = 0;
};

class CALMORA_API IClassFactory {
public:
    virtual ~IClassFactory() = default;
    // A new control on site (site.Runtime() and site.MediaEngine() are asked now). The result may be
    // destroyed anywhere (see Lifetimes above).
    virtual std::unique_ptr<IVideoCntl> CreateInstance(ContainerSite& site) = 0;
};

// What a catalogue holds, for a host's lesson list: each asana of the Asanas table in stored order.
struct AsanaSummary {
    std::string name;
    std::string dispType;           // Disp_Type as text, "" when Null
    bool video = false;             // fileOpen plays it as a video asana (Disp_Type exactly "Video")
    std::vector<std::string> cues;  // a video asana's cues: each Action (its Filename when Action is empty)
    int photos = 0;                 // a photo asana's number of photos
    bool listReadable = false;      // its cue or photo table could be read
};
// Opens the catalogue under a resource folder (as put into Resourcedir) shared and read-only, reads it
// and closes it. Throws RuntimeError with the database engine's number when it cannot be opened (3024
// missing, 3031 password, 3045 held by another process).
CALMORA_API std::vector<AsanaSummary> CatalogueSummary(std::string_view resourceDir);

// Where DllRegisterServer records the class: $CALMORA_REGISTRY if set, otherwise
// $XDG_DATA_HOME/calmora/registry (default ~/.local/share/calmora/registry); one file per class,
// "<ProgID>.ini", with the lines ProgID=, CLSID=, TypeLib=, Version=, MiscStatus=, ToolboxBitmap=,
// InprocServer= (the absolute path of sync.ocx). Read from the environment at each call.
CALMORA_API std::string RegistryFolder();

}  // namespace calmora

// HRESULT-style results of the entry points.
inline constexpr std::int32_t kS_OK = 0;
inline constexpr std::int32_t kS_FALSE = 1;
inline constexpr std::int32_t kE_POINTER = static_cast<std::int32_t>(0x80004003u);
inline constexpr std::int32_t kE_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t kCLASS_E_CLASSNOTAVAILABLE = static_cast<std::int32_t>(0x80040111u);
inline constexpr std::int32_t kSELFREG_E_CLASS = static_cast<std::int32_t>(0x80040201u);

extern "C" {
// *factory receives a calmora::IClassFactory* owned by the library (do not delete it).
CALMORA_API std::int32_t DllGetClassObject(const calmora::Guid* clsid, const calmora::Guid* iid, void** factory);
// kS_OK when no instance is alive (the library may be unloaded), kS_FALSE otherwise.
CALMORA_API std::int32_t DllCanUnloadNow(void);
CALMORA_API std::int32_t DllRegisterServer(void);
CALMORA_API std::int32_t DllUnregisterServer(void);
// The library's file version, "1.02.0001".
CALMORA_API const char* CalmoraSyncVersion(void);
// True when this library serves a host built against hostApiVersion (pass CALMORA_SYNC_API_VERSION):
// the library's own API version or an older one it still keeps (CALMORA_SYNC_API_OLDEST and up). A
// host built against a newer API than the library's is refused: it may call members the library lacks.
CALMORA_API bool CalmoraSyncApiCompatible(int hostApiVersion);
// Runtimes for hosts that load the library with dlopen; delete the result with CalmoraDeleteRuntime.
CALMORA_API calmora::HeadlessRuntime* CalmoraCreateHeadlessRuntime(int realClock);
CALMORA_API calmora::Forms* CalmoraCreateQtRuntime(void* parentWidget);
CALMORA_API void CalmoraDeleteRuntime(calmora::Forms* runtime);
}
