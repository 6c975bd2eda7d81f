// VideoCntl: the player control. One class, one procedure per public member, timer tick and container
// notification, each a straight step list over the shared fields below. The fields keep the names and
// the types of the control's interface documentation: status words, 16-bit Booleans (True = -1).
#pragma once

#include <calmora/sync.h>

#include "catalogue/Dao.h"
#include "media/MediaCommands.h"
#include "VideoCntl/ServerLock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace calmora {

using Boolean = std::int16_t;
inline constexpr Boolean vbTrue = -1;
inline constexpr Boolean vbFalse = 0;

// CueStart when no further cue exists: below every frame, so the cue timer never halts the video again.
inline constexpr std::int16_t kNoFurtherCue = -10;
// The status words of VideoState and SoundState.
inline constexpr std::string_view kPlaying = "Playing";
inline constexpr std::string_view kPause = "Pause";
inline constexpr std::string_view kStopped = "Stopped";
inline constexpr std::string_view kNoState = "";  // a photo asana's video: there is none

class VideoCntl final : public IVideoCntl, private media::Observer {
public:
    explicit VideoCntl(ContainerSite& site);
    ~VideoCntl() override;

    // _VideoCntl
    void fileOpen() override;
    void InitAudio() override;
    void InitVideo() override;
    std::string get_Resourcedir() override;
    void put_Resourcedir(std::string value) override;
    std::string get_AsanaNaME() override;
    void put_AsanaNaME(std::string value) override;
    Variant StopPlay() override;
    Variant Preview() override;
    Variant Pause() override;
    Variant Start() override;
    Variant Ppreview() override;

    Variant Invoke(int dispid, InvokeKind kind, std::span<const Variant> args) override;

    void InitNew() override { UserControl_InitProperties(); }
    void Load(PropertyBag& bag) override { UserControl_ReadProperties(bag); }
    void Save(PropertyBag& bag) override { UserControl_WriteProperties(bag); }
    void* Surface() override;

    // Held by every call into the control from outside (a host call through its handle, a tick): a
    // control released while one is on the stack is deleted when the outermost one returns.
    class Call {
    public:
        explicit Call(VideoCntl& control) : control_(control) { ++control_.calls_; }
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        VideoCntl& control_;
    };
    // What the host's handle does on destruction: deletes the control, or, inside one of its calls,
    // closes its media, stops its timers and cuts it off from the site and the runtime's loops, so the
    // call runs to its end without effect and the control goes when it returns.
    void Release();

    // Instance state, shared by every member.
    std::shared_ptr<dao::Database> AsanaDb;
    std::shared_ptr<dao::Recordset> AsanaRs;
    std::string SoundName;
    std::string CueName;
    std::int16_t CueStart = 0;
    std::int16_t CueEnd = 0;
    double CueLen = 0;
    std::string VideoFile;
    Boolean CuesDone = vbFalse;
    std::string VideoState;
    std::string SoundState;
    Boolean PhotoPreview = vbFalse;
    Boolean VideoPreview = vbFalse;
    Boolean VideoMode = vbFalse;
    std::string AsanaNameValue;
    std::string ResourcedirValue;

    // Constituent controls on the 352 by 288 pixel surface.
    std::unique_ptr<PictureBox> Picture1;
    std::unique_ptr<PictureBox> Picture2;
    std::unique_ptr<Timer> Timer1;  // video cue timer, 1 ms
    std::unique_ptr<Timer> Timer2;  // photo slide timer, 10 ms (200 ms in a photo preview)

private:
    void Timer1_Timer();
    void QuietUntilMediaChanges(std::uint64_t started, std::int64_t positionFrom = 0);
    std::int64_t PositionThatCounts() const;
    void Timer2_Timer();
    void UserControl_InitProperties();
    void UserControl_ReadProperties(PropertyBag& bag);
    void UserControl_WriteProperties(PropertyBag& bag);

    // Step lists shared by several members.
    template <typename Steps>
    void CopyCueRow(Steps& steps);
    void EndOfCueList();
    void EndOfPhotoList();
    void CloseCatalogue();
    void ShowPhotoRow();
    bool NextPhoto();
    void ClearUsedUpList();
    void CueTransition(class ResumeNext& steps);
    std::string SoundOpenCommand() const;
    std::string VideoOpenCommand() const;
    void CloseAllMedia();
    // The start methods' common first steps: the catalogue of ResourcedirValue into AsanaDb, then the
    // rows named AsanaNameValue into AsanaRs. Each throws what the catalogue layer throws.
    void OpenCatalogue();
    void SelectAsana();
    // Host code runs inside a start method at its yields and inside the modal report of a failing media
    // command. Both answer false once a host call since `started` (the counter at the method's entry)
    // started or stopped an asana: the start is out of date and must end there.
    bool YieldToHost(std::uint64_t started);
    bool ExecuteInStart(std::uint64_t started, std::string_view command);
    bool StillCurrent(std::uint64_t started) const { return !released_ && started == startCounter_; }
    bool LastCueVideoRunsOn() const;

    // Platform entries.
    bool mciExecute(std::string_view command);
    int mciSendString(std::string_view command, std::string& reply);  // 0 or the error number
    void SetPicture1(const std::string& file);
    void RaiseVideoEnd();
    void MsgBox(const std::string& prompt);  // the control's own message boxes
    dao::Recordset& Rs();
    dao::Database& Db();

    // The host's lesson events. BeginAsana starts a new count; the others name the current position.
    void BeginAsana(LessonEvent::Mode mode, int count);
    void Notify(LessonEvent::Kind kind, std::string_view text = {}, std::string_view reason = {}, int frame = 0);
    int ListLength();  // the rows of AsanaRs, 0 when they cannot be counted
    // The end of a tick that moved nothing: raises Stalled when nothing plays (see LessonEvent).
    // started: startCounter_ when the tick began; frame: the video's position, -1 when unread.
    // True when it found media still playing (nothing to tell).
    bool CheckStall(const Timer& timer, std::uint64_t started, int frame, bool soundEnded);

    // media::Observer, forwarded to the host's trace.
    void Command(std::string_view command) override;
    void Failure(std::string_view command, std::string_view reason) override;
    void FailureWords(std::string_view command, std::string_view words) override;
    void Query(std::string_view command, std::string_view reply, bool ok) override;

    int calls_ = 0;
    bool released_ = false;
    ServerLock serverLock_;  // keeps the library loaded while the instance lives
    ContainerSite& site_;
    Forms& forms_;
    media::MediaCommands mci_;
    // Bumped by every member that starts or stops an asana; a start method that finds it changed after
    // a step that can run host code knows the host has moved on and ends there.
    std::uint64_t startCounter_ = 0;
    // What the lesson events say is playing.
    struct Playing {
        std::string asana;
        LessonEvent::Mode mode = LessonEvent::Mode::Video;
        int number = 0;
        int count = 0;
    } playing_;
    // The asana's media failures in words, since the last "close all": what a stall is blamed on.
    struct Failures {
        std::string open;  // the last failed open
        std::string last;
    } failures_;
    bool stallTold_ = false;  // Stalled was raised and nothing has moved since
};

// A new control as hosts get it from the class factory: a handle that may be destroyed anywhere,
// inside the control's own calls and events too (see Release).
std::unique_ptr<IVideoCntl> CreateVideoCntl(ContainerSite& site);

}  // namespace calmora
