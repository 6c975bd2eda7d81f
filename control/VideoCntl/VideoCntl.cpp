#include "VideoCntl/VideoCntl.h"

#include "VideoCntl/ResumeNext.h"
#include "VideoCntl/StatusReply.h"
#include "catalogue/Catalogue.h"
#include "common/Conversions.h"
#include "common/ErrorNumbers.h"
#include "media/Engine.h"
#include "runtime/QuietTicks.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

namespace calmora {
namespace {

namespace layout = catalogue::layout;
namespace schema = catalogue::schema;

constexpr int kReplyLength = 49;

// A decimal number after the conversion's sign position: a blank before a non-negative number.
std::string SignedText(std::int64_t n) { return (n >= 0 ? " " : "") + std::to_string(n); }

}  // namespace

VideoCntl::VideoCntl(ContainerSite& site)
    : site_(site), forms_(site.Runtime()), mci_(site.Runtime(), site.MediaEngine(), this) {
    // Design geometry: 5280 by 4320 twips at 15 twips per pixel; Picture2 is the bottom pixel row.
    Picture1 = forms_.CreatePictureBox("Picture1", {0, 0, 352, 288});
    Picture2 = forms_.CreatePictureBox("Picture2", {0, 287, 352, 1});
    Timer1 = forms_.CreateTimer("Timer1", 1, false, [this] {
        Call call(*this);
        Timer1_Timer();
    });
    Timer2 = forms_.CreateTimer("Timer2", 10, false, [this] {
        Call call(*this);
        Timer2_Timer();
    });
}

VideoCntl::~VideoCntl() = default;

VideoCntl::Call::~Call() {
    if (--control_.calls_ == 0 && control_.released_) delete &control_;
}

void VideoCntl::Release() {
    if (calls_ == 0) {
        delete this;
        return;
    }
    released_ = true;
    ++startCounter_;  // a start method that yielded ends there
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    mci_.CloseDevices();
}

namespace {

// The host's handle: every call holds the control (VideoCntl::Call) until it returns.
class VideoCntlHandle final : public IVideoCntl {
public:
    explicit VideoCntlHandle(ContainerSite& site) : c_(new VideoCntl(site)) {}
    ~VideoCntlHandle() override { c_->Release(); }
    VideoCntlHandle(const VideoCntlHandle&) = delete;
    VideoCntlHandle& operator=(const VideoCntlHandle&) = delete;

    void fileOpen() override {
        Held([&] { c_->fileOpen(); });
    }
    void InitAudio() override {
        Held([&] { c_->InitAudio(); });
    }
    void InitVideo() override {
        Held([&] { c_->InitVideo(); });
    }
    std::string get_Resourcedir() override { return c_->get_Resourcedir(); }
    void put_Resourcedir(std::string value) override {
        Held([&] { c_->put_Resourcedir(std::move(value)); });
    }
    std::string get_AsanaNaME() override { return c_->get_AsanaNaME(); }
    void put_AsanaNaME(std::string value) override {
        Held([&] { c_->put_AsanaNaME(std::move(value)); });
    }
    Variant StopPlay() override {
        return Held([&] { return c_->StopPlay(); });
    }
    Variant Preview() override {
        return Held([&] { return c_->Preview(); });
    }
    Variant Pause() override {
        return Held([&] { return c_->Pause(); });
    }
    Variant Start() override {
        return Held([&] { return c_->Start(); });
    }
    Variant Ppreview() override {
        return Held([&] { return c_->Ppreview(); });
    }
    Variant Invoke(int dispid, InvokeKind kind, std::span<const Variant> args) override {
        return Held([&] { return c_->Invoke(dispid, kind, args); });
    }
    void InitNew() override { c_->InitNew(); }
    void Load(PropertyBag& bag) override { c_->Load(bag); }
    void Save(PropertyBag& bag) override { c_->Save(bag); }
    void* Surface() override { return c_->Surface(); }

private:
    // The handle itself may be gone when the call returns: only the control (held) is used after it.
    template <typename F>
    std::invoke_result_t<F> Held(F&& f) {
        VideoCntl::Call call(*c_);
        return f();
    }

    VideoCntl* c_;
};

}  // namespace

std::unique_ptr<IVideoCntl> CreateVideoCntl(ContainerSite& site) { return std::make_unique<VideoCntlHandle>(site); }

// ---------------------------------------------------------------------------------------------------
// Properties and container notifications

std::string VideoCntl::get_Resourcedir() { return ResourcedirValue; }

void VideoCntl::put_Resourcedir(std::string value) {
    ResourcedirValue = std::move(value);
    site_.PropertyChanged("Resourcedir");
}

std::string VideoCntl::get_AsanaNaME() { return AsanaNameValue; }

void VideoCntl::put_AsanaNaME(std::string value) {
    AsanaNameValue = std::move(value);
    site_.PropertyChanged("AsanaNaME");
}

void VideoCntl::UserControl_InitProperties() {
    ResourcedirValue = "0";
    AsanaNameValue = "0";
}

void VideoCntl::UserControl_ReadProperties(PropertyBag& bag) {
    ResourcedirValue = CStr(bag.ReadProperty("Resourcedir", "0"));
    AsanaNameValue = CStr(bag.ReadProperty("AsanaNaME", "0"));
}

void VideoCntl::UserControl_WriteProperties(PropertyBag& bag) {
    bag.WriteProperty("Resourcedir", ResourcedirValue, "0");
    bag.WriteProperty("AsanaNaME", AsanaNameValue, "0");
}

// ---------------------------------------------------------------------------------------------------
// Opening an asana

void VideoCntl::fileOpen() {
    const std::uint64_t started = ++startCounter_;
    CloseAllMedia();
    if (!StillCurrent(started)) return;
    CuesDone = vbFalse;

    ResumeNext steps;
    const bool opened = steps([&] { OpenCatalogue(); });
    steps([&] { SetPicture1(""); });
    steps([&] { VideoPreview = vbFalse; });
    // Without this catalogue there is nothing to look the name up in: an older AsanaDb would answer
    // for another resource folder.
    if (!opened) return;

    // Whatever cannot be read from the asana's own row ends the call quietly: carrying on would play
    // the previous asana's video or rows under this name.
    if (!steps([&] { SelectAsana(); })) return;
    const bool haveRow = steps([&] { Rs().MoveFirst(); });
    if (steps.lastError() == err::NoCurrentRecord) {
        playing_ = {AsanaNameValue, LessonEvent::Mode::Video, 0, 0};
        Notify(LessonEvent::Kind::NotFound);
        MsgBox("Asana not found - " + AsanaNameValue);
        return;
    }
    if (!haveRow) return;
    Variant asanaId;
    Variant dispType;
    if (!steps([&] { asanaId = Rs().Fields(schema::field::AsanaId); })) return;
    if (!steps([&] { dispType = Rs().Fields(schema::field::DispType); })) return;

    if (schema::PlaysAsVideo(dispType)) {
        if (!steps([&] { VideoFile = CStr(Rs().Fields(schema::field::VideoName)); })) return;
        const bool listed = steps([&] { AsanaRs = Db().OpenRecordset(schema::CueQuery(asanaId)); });
        BeginAsana(LessonEvent::Mode::Video, listed ? ListLength() : 0);
        steps([&] { InitVideo(); });
    } else {
        PhotoPreview = vbFalse;
        const bool listed = steps([&] { AsanaRs = Db().OpenRecordset(schema::PhotoQuery(asanaId)); });
        BeginAsana(LessonEvent::Mode::Photo, listed ? ListLength() : 0);
        steps([&] { InitAudio(); });
    }
}

// ---------------------------------------------------------------------------------------------------
// Video asana

void VideoCntl::InitVideo() {
    const std::uint64_t started = startCounter_;
    if (!ExecuteInStart(started, VideoOpenCommand())) return;
    if (!ExecuteInStart(started, "set video time format frames")) return;
    Rs().MoveFirst();
    playing_.number = 0;
    VideoPreview = vbFalse;
    NoTrap direct;
    CopyCueRow(direct);
    const std::string soundOpen = SoundOpenCommand();
    VideoMode = vbTrue;
    if (!ExecuteInStart(started, soundOpen)) return;
    // The first cue is the current one from here: its sound waits only for the host's yield below.
    ++playing_.number;
    Notify(LessonEvent::Kind::CueStarted, CueName);
    if (!ExecuteInStart(started, "play video")) return;
    if (!ExecuteInStart(started, "pause video")) return;
    if (!YieldToHost(started)) return;
    if (!ExecuteInStart(started, "play sound")) return;
    if (!ExecuteInStart(started, "play video")) return;
    SoundState = kPlaying;
    VideoState = kPlaying;
    Timer1->SetEnabled(true);
    Rs().MoveNext();
    // A list of one cue has no look-ahead row: go straight to the last-cue state, so that the single
    // sound plays once and VideoEnd follows its end.
    if (Rs().Eof()) {
        EndOfCueList();
        return;
    }
    CopyCueRow(direct);
}

template <typename Steps>
void VideoCntl::CopyCueRow(Steps& steps) {
    steps([&] { SoundName = CStr(Rs().Fields(schema::field::Filename)); });
    steps([&] { CueName = CStr(Rs().Fields(schema::field::Action)); });
    steps([&] { CueStart = CInt(Rs().Fields(schema::field::StartPos)); });
    steps([&] { CueEnd = CInt(Rs().Fields(schema::field::EndPos)); });
    steps([&] { CueLen = CDbl(Rs().Fields(schema::field::Filelen)); });
}

// Closes the recordset, then the database; each close is tried on its own, so an object already
// closed does not keep the other open.
void VideoCntl::CloseCatalogue() {
    ResumeNext closing;
    closing([&] { Rs().Close(); });
    closing([&] { Db().Close(); });
}

void VideoCntl::EndOfCueList() {
    CloseCatalogue();
    CueStart = kNoFurtherCue;
    CuesDone = vbTrue;
    VideoState = kPause;
}

void VideoCntl::Timer1_Timer() {
    ResumeNext steps;
    std::string reply(50, ' ');
    const std::uint64_t started = startCounter_;
    mci_.TakeNews();  // what changed until now, this tick reads

    if (VideoPreview == vbTrue) {
        std::string mode;
        mciSendString("status video mode", reply);
        steps([&] { mode = ReplyMode(reply); });
        mode = UCase(mode);
        if (mode == "STOPPED") {
            // Timer off before the event, as in the cue tick: a host that starts another preview from
            // its handler keeps the timer that preview enables.
            steps([&] { Timer1->SetEnabled(false); });
            RaiseVideoEnd();
            return;
        }
        if (mode != "PLAYING" ? CheckStall(*Timer1, started, -1, false) : true) QuietUntilMediaChanges(started);
        return;
    }

    std::string mode;
    double position = 0;
    mciSendString("status sound mode", reply);
    steps([&] { mode = ReplyMode(reply); });
    // A failed query leaves the sound's reply in the area, which reads as position 0.
    const bool videoAnswered = mciSendString("status video Position", reply) == 0;
    const bool positionRead = steps([&] { position = ReplyPosition(reply); }) && videoAnswered;

    mode = UCase(mode);
    const bool soundEnded = mode == "STOPPED";
    if (position >= CueStart && CueStart >= 0) {
        // Every tick of a hold pauses again: the event once, and only when the video has to wait (a
        // sound already ended goes on to the next cue in this tick).
        const bool tell = VideoState != kPause && !soundEnded;
        VideoState = kPause;
        mciExecute("pause video");
        if (tell) Notify(LessonEvent::Kind::Held, {}, {}, CueStart);
    }
    if (soundEnded && VideoState == kPause) {
        CueTransition(steps);
        return;
    }
    // Only a sound that no longer plays can leave the video with nothing to wait for.
    if (mode != "PLAYING") {
        const int frame = positionRead ? static_cast<int>(std::clamp(position, 0.0, 2e9)) : -1;
        // Still playing (the video runs on after its sound): the next tick decides the same.
        if (CheckStall(*Timer1, started, frame, soundEnded)) QuietUntilMediaChanges(started, PositionThatCounts());
        return;
    }
    QuietUntilMediaChanges(started, PositionThatCounts());
}

// What a cue tick does with the video's position is only whether it has reached the cue.
std::int64_t VideoCntl::PositionThatCounts() const { return CueStart >= 0 ? CueStart : media::kNeverPosition; }

// Media play: this tick only asked, or repeated the pause of a hold (which changes nothing on the
// device), and so will every tick that gets the same answers, positions below positionFrom counting as
// one. A runtime that can leaves those ticks out until the answers may change (the end of the sound,
// the video reaching positionFrom or its next picture, a failure), or until anything else runs.
void VideoCntl::QuietUntilMediaChanges(std::uint64_t started, std::int64_t positionFrom) {
    if (released_ || started != startCounter_ || !Timer1->Enabled()) return;
    auto* quiet = dynamic_cast<runtime::QuietTicks*>(&forms_);
    if (!quiet) return;
    quiet->QuietUntil(*Timer1, mci_.NextChangeMs(forms_.clock().nowMs(), positionFrom), mci_.NewsFd());
}

void VideoCntl::CueTransition(ResumeNext& steps) {
    mciExecute("close sound");
    SoundState = kStopped;
    if (CuesDone == vbTrue) {
        steps([&] { Timer1->SetEnabled(false); });
        RaiseVideoEnd();
        return;
    }
    steps([&] { Timer1->SetEnabled(false); });
    // A test of the end that fails counts as finding a row.
    bool atEnd = false;
    steps([&] { atEnd = Rs().Eof(); });
    if (atEnd)
        EndOfCueList();
    else
        CopyCueRow(steps);
    mciExecute(SoundOpenCommand());
    ++playing_.number;
    Notify(LessonEvent::Kind::CueStarted, CueName);  // before the look-ahead row below replaces CueName
    steps([&] { Timer1->SetEnabled(true); });
    mciExecute("play sound");
    mciExecute("play video");
    SoundState = kPlaying;
    VideoState = kPlaying;
    atEnd = false;
    steps([&] { atEnd = Rs().Eof(); });
    if (atEnd) return;
    steps([&] { Rs().MoveNext(); });
    atEnd = false;
    steps([&] { atEnd = Rs().Eof(); });
    if (atEnd)
        EndOfCueList();
    else
        CopyCueRow(steps);
}

// ---------------------------------------------------------------------------------------------------
// Photo asana

void VideoCntl::InitAudio() {
    const std::uint64_t started = startCounter_;
    Rs().MoveFirst();
    VideoMode = vbFalse;
    SoundName = CStr(Rs().Fields(schema::field::Mp2name));
    CueName = CStr(Rs().Fields(schema::field::ImageName));
    playing_.number = 1;
    SetPicture1(layout::VideoFolderPath(ResourcedirValue, CueName));
    Notify(LessonEvent::Kind::PhotoShown);
    if (!YieldToHost(started)) return;
    if (PhotoPreview == vbFalse) {
        Timer2->SetInterval(10);
        if (!ExecuteInStart(started, SoundOpenCommand())) return;
        if (!YieldToHost(started)) return;
        if (!ExecuteInStart(started, "play sound")) return;
        SoundState = kPlaying;
    }
    VideoState = kNoState;
    Timer2->SetEnabled(true);
}

// The photo list is used up: no further cue, the catalogue closed, the asana over. Raising VideoEnd
// is the last thing a tick does, so the host may open the next asana from its handler.
void VideoCntl::EndOfPhotoList() {
    CueStart = kNoFurtherCue;
    CuesDone = vbTrue;
    CloseCatalogue();
    RaiseVideoEnd();
}

// Rows already used up when a tick begins: the empty picture, no further cue, the catalogue closed.
void VideoCntl::ClearUsedUpList() {
    SetPicture1("");  // the empty picture cannot fail to load
    CueStart = kNoFurtherCue;
    CloseCatalogue();
    CuesDone = vbTrue;
}

// Moves to the next photo row and shows it; at the end of the list ends the asana instead. False when
// the list has ended (the tick must do nothing more).
bool VideoCntl::NextPhoto() {
    Rs().MoveNext();
    if (Rs().Eof()) {
        EndOfPhotoList();
        return false;
    }
    ShowPhotoRow();
    return true;
}

void VideoCntl::ShowPhotoRow() {
    SoundName = CStr(Rs().Fields(schema::field::Mp2name));
    CueName = CStr(Rs().Fields(schema::field::ImageName));
    ++playing_.number;  // counted also when its picture fails: the next photo keeps its number
    SetPicture1(layout::VideoFolderPath(ResourcedirValue, CueName));
    Notify(LessonEvent::Kind::PhotoShown);
}

void VideoCntl::Timer2_Timer() {
    if (PhotoPreview == vbTrue) {
        // Once the catalogue is closed there is nothing left to show: such a tick does nothing.
        bool atEnd = false;
        try {
            atEnd = Rs().Eof();
        } catch (const RuntimeError&) {
            return;
        }
        if (atEnd)
            ClearUsedUpList();
        else
            NextPhoto();
        return;
    }

    const std::uint64_t started = startCounter_;
    std::string reply(50, ' ');
    mciSendString("status sound mode", reply);
    std::string mode;
    try {
        mode = ReplyMode(reply);
    } catch (const RuntimeError&) {
        mode.clear();  // nothing but blanks: no mode
    }
    mode = UCase(mode);
    if (mode != "STOPPED") {
        if (mode != "PLAYING") CheckStall(*Timer2, started, -1, false);
        return;
    }
    mciExecute("close sound");
    SoundState = kStopped;
    if (CuesDone == vbTrue) {
        Timer2->SetEnabled(false);
        RaiseVideoEnd();
        return;
    }
    Timer2->SetEnabled(false);
    if (Rs().Eof()) {
        ClearUsedUpList();
        // The last sound plays once more over the empty picture; its end then ends the asana.
        ResumeNext steps;
        steps([&] { mciExecute(SoundOpenCommand()); });
        steps([&] { Timer2->SetEnabled(true); });
        steps([&] { mciExecute("play sound"); });
        SoundState = kPlaying;
        return;
    }
    if (!NextPhoto()) return;
    mciExecute(SoundOpenCommand());
    Timer2->SetEnabled(true);
    mciExecute("play sound");
    SoundState = kPlaying;
}

// ---------------------------------------------------------------------------------------------------
// Playback commands

Variant VideoCntl::StopPlay() {
    ++startCounter_;
    ResumeNext steps;
    steps([&] { Timer1->SetEnabled(false); });
    steps([&] { Timer2->SetEnabled(false); });
    steps([&] { Db().Close(); });
    steps([&] { Rs().Close(); });
    steps([&] { mciExecute("close all"); });
    Notify(LessonEvent::Kind::Stopped);
    return {};
}

// During the last cue the word says kPause while the video runs on, so Pause and Start must pause and
// resume it themselves. A video held at a cue's frame (CuesDone False) stays the cue timer's to resume.
bool VideoCntl::LastCueVideoRunsOn() const { return VideoMode == vbTrue && CuesDone == vbTrue && VideoState == kPause; }

Variant VideoCntl::Pause() {
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    if (SoundState == kPlaying) {
        mciExecute("pause sound");
        SoundState = kPlaying;
    }
    if (VideoState == kPlaying) {
        mciExecute("pause video");
        VideoState = kPlaying;
    } else if (LastCueVideoRunsOn()) {
        mciExecute("pause video");
    }
    Notify(LessonEvent::Kind::Paused);
    return {};
}

Variant VideoCntl::Start() {
    // The one member that may leave a running Timer1 as it is while its devices change; the others
    // switch it off, which ends its quiet anyway.
    if (auto* quiet = dynamic_cast<runtime::QuietTicks*>(&forms_)) quiet->EndQuiet();
    if (SoundState == kPlaying) {
        mciExecute("play sound");
        SoundState = kPlaying;
    }
    if (VideoState == kPlaying) {
        mciExecute("play video");
        VideoState = kPlaying;
        Timer1->SetEnabled(true);
    } else if (LastCueVideoRunsOn()) {
        mciExecute("play video");  // paused by Pause above
    }
    if (VideoMode == vbTrue)
        Timer1->SetEnabled(true);
    else
        Timer2->SetEnabled(true);
    Notify(LessonEvent::Kind::Resumed);
    return {};
}

// ---------------------------------------------------------------------------------------------------
// Previews

Variant VideoCntl::Preview() {
    const std::uint64_t started = ++startCounter_;
    CloseAllMedia();
    if (!StillCurrent(started)) return {};
    CuesDone = vbFalse;
    OpenCatalogue();
    SelectAsana();
    Rs().MoveFirst();
    if (schema::PreviewsAsPhotos(Rs().Fields(schema::field::DispType))) {
        Ppreview();
        return {};
    }
    VideoFile = CStr(Rs().Fields(schema::field::VideoName));
    if (!ExecuteInStart(started, VideoOpenCommand())) return {};
    if (!ExecuteInStart(started, "play video")) return {};
    // The status words describe what the preview plays, so Pause and Start act on this video and not
    // on the devices of whatever played before.
    VideoMode = vbTrue;
    VideoState = kPlaying;
    SoundState = kStopped;
    VideoPreview = vbTrue;
    BeginAsana(LessonEvent::Mode::VideoPreview, 0);
    Timer1->SetEnabled(true);
    return {};
}

Variant VideoCntl::Ppreview() {
    const std::uint64_t started = ++startCounter_;
    CloseAllMedia();
    if (!StillCurrent(started)) return {};
    PhotoPreview = vbTrue;
    Timer2->SetInterval(200);
    CuesDone = vbFalse;
    OpenCatalogue();
    SelectAsana();
    Rs().MoveFirst();
    const Variant asanaId = Rs().Fields(schema::field::AsanaId);
    AsanaRs = Db().OpenRecordset(schema::PhotoQuery(asanaId));
    BeginAsana(LessonEvent::Mode::PhotoPreview, ListLength());
    SoundState = kStopped;  // a silent show: Pause and Start must not touch an earlier sound
    InitAudio();
    if (!StillCurrent(started)) return {};  // the host moved on while InitAudio ran its code
    Timer2->SetEnabled(true);
    return {};
}

// ---------------------------------------------------------------------------------------------------
// Shared steps

std::string VideoCntl::VideoOpenCommand() const {
    return "open " + layout::VideoFolderPath(ResourcedirValue, VideoFile) +
           "  alias video type mpegVideo  style child parent " + SignedText(Picture1->hWnd());
}

std::string VideoCntl::SoundOpenCommand() const {
    return "open " + layout::SoundPath(ResourcedirValue, forms_.AppPath(), SoundName) + " alias Sound type mpegVideo";
}

void VideoCntl::OpenCatalogue() {
    AsanaDb = dao::DBEngine::Get().Workspaces(0).OpenDatabase(layout::CataloguePath(ResourcedirValue), true, true,
                                                              catalogue::Connect);
}

void VideoCntl::SelectAsana() { AsanaRs = Db().OpenRecordset(schema::AsanaQuery(AsanaNameValue)); }

// "close all" ends every device of the asana before; its timers go with it, or their ticks would act on
// the next asana's fields (closing its sound, skipping its cues).
void VideoCntl::CloseAllMedia() {
    failures_ = {};
    mciExecute("close all");
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
}

// Lets queued host calls and due ticks run.
bool VideoCntl::YieldToHost(std::uint64_t started) {
    if (released_) return false;
    forms_.DoEvents();
    return StillCurrent(started);
}

// A failing command's report is modal and runs queued host calls like a yield.
bool VideoCntl::ExecuteInStart(std::uint64_t started, std::string_view command) {
    mciExecute(command);
    return StillCurrent(started);
}

// A released control sends nothing more: its devices are closed and its call only runs out.
bool VideoCntl::mciExecute(std::string_view command) { return !released_ && mci_.Execute(command); }

int VideoCntl::mciSendString(std::string_view command, std::string& reply) {
    if (released_) return -1;
    return mci_.SendString(command, reply, kReplyLength, 0);
}

void VideoCntl::SetPicture1(const std::string& file) {
    if (released_) return;
    try {
        Picture1->SetPicture(file);
    } catch (const RuntimeError& e) {
        if (auto* t = site_.Trace()) t->PictureFailure(file, e.description());
        Notify(LessonEvent::Kind::PictureFailure, file, e.description());
        throw;
    }
    if (auto* t = site_.Trace()) t->Picture(file);
}

void VideoCntl::MsgBox(const std::string& prompt) {
    if (released_) return;
    if (auto* t = site_.Trace()) t->MessageBox(prompt);
    forms_.MsgBox(prompt);
}

void VideoCntl::RaiseVideoEnd() {
    if (released_) return;
    Notify(LessonEvent::Kind::VideoEnd);
    site_.RaiseEvent(dispid::VideoEnd, "VideoEnd");
}

void VideoCntl::BeginAsana(LessonEvent::Mode mode, int count) {
    playing_ = {AsanaNameValue, mode, 0, count};
    Notify(LessonEvent::Kind::AsanaStarted);
}

bool VideoCntl::CheckStall(const Timer& timer, std::uint64_t started, int frame, bool soundEnded) {
    // A host call made during the tick (inside a report's box) has the last word.
    if (stallTold_ || started != startCounter_ || !timer.Enabled()) return false;
    std::string reason;
    if (mci_.AnyPlaying(&reason)) return true;
    if (reason.empty() && soundEnded && frame >= 0 && CueStart >= 0 && frame < CueStart)
        reason = "the video ended at picture " + std::to_string(frame) + " before the next cue at " +
                 std::to_string(CueStart);
    if (reason.empty()) reason = !failures_.open.empty() ? failures_.open : failures_.last;
    if (reason.empty()) reason = "no sound or video plays, and nothing else moves the asana on";
    Notify(LessonEvent::Kind::Stalled, {}, reason, std::max(frame, 0));
    stallTold_ = true;
    return false;
}

void VideoCntl::Notify(LessonEvent::Kind kind, std::string_view text, std::string_view reason, int frame) {
    if (released_) return;
    using K = LessonEvent::Kind;
    // Anything but a report or a hold moves the lesson or comes from the host: a stall after it is new.
    if (kind != K::MediaFailure && kind != K::PictureFailure && kind != K::Held && kind != K::Stalled)
        stallTold_ = false;
    LessonObserver* observer = site_.LessonEvents();
    if (!observer) return;
    LessonEvent e;
    e.kind = kind;
    e.asana = playing_.asana;
    e.mode = playing_.mode;
    e.number = playing_.number;
    e.count = playing_.count;
    e.frame = frame;
    e.text = text;
    e.reason = reason;
    observer->OnLessonEvent(e);
}

// Counting reads nothing from the catalogue: the rows were all read when the set was opened.
int VideoCntl::ListLength() {
    try {
        return Rs().RecordCount();
    } catch (const RuntimeError&) {
        return 0;
    }
}

dao::Recordset& VideoCntl::Rs() {
    if (!AsanaRs) err::Raise(err::ObjectNotSet);
    return *AsanaRs;
}

dao::Database& VideoCntl::Db() {
    if (!AsanaDb) err::Raise(err::ObjectNotSet);
    return *AsanaDb;
}

void VideoCntl::Command(std::string_view command) {
    if (released_) return;
    if (auto* t = site_.Trace()) t->MediaCommand(command);
}
void VideoCntl::Failure(std::string_view command, std::string_view reason) {
    if (released_) return;
    if (auto* t = site_.Trace()) t->MediaFailure(command, reason);
    Notify(LessonEvent::Kind::MediaFailure, command, reason);
}
void VideoCntl::FailureWords(std::string_view command, std::string_view words) {
    failures_.last = words;
    if (command.size() > 5 && UCase(std::string(command.substr(0, 5))) == "OPEN ") failures_.open = words;
}
void VideoCntl::Query(std::string_view command, std::string_view reply, bool ok) {
    if (released_) return;
    if (auto* t = site_.Trace()) t->MediaQuery(command, reply, ok);
}

// ---------------------------------------------------------------------------------------------------
// Late binding

Variant VideoCntl::Invoke(int id, InvokeKind kind, std::span<const Variant> args) {
    auto method = [&](auto&& call) -> Variant {
        if (kind != InvokeKind::Method) err::Raise(err::MemberNotFound);
        if (!args.empty()) err::Raise(err::WrongArgumentCount);
        return call();
    };
    auto property = [&](auto&& get, auto&& put) -> Variant {
        if (kind == InvokeKind::PropertyGet) {
            if (!args.empty()) err::Raise(err::WrongArgumentCount);
            return Variant(get());
        }
        if (kind == InvokeKind::PropertyPut) {
            if (args.size() != 1) err::Raise(err::WrongArgumentCount);
            put(CStr(args[0]));
            return {};
        }
        err::Raise(err::MemberNotFound);
    };
    switch (id) {
    case dispid::fileOpen:
        return method([&] {
            fileOpen();
            return Variant();
        });
    case dispid::InitAudio:
        return method([&] {
            InitAudio();
            return Variant();
        });
    case dispid::InitVideo:
        return method([&] {
            InitVideo();
            return Variant();
        });
    case dispid::Resourcedir:
        return property([&] { return get_Resourcedir(); }, [&](std::string v) { put_Resourcedir(std::move(v)); });
    case dispid::AsanaNaME:
        return property([&] { return get_AsanaNaME(); }, [&](std::string v) { put_AsanaNaME(std::move(v)); });
    case dispid::StopPlay: return method([&] { return StopPlay(); });
    case dispid::Preview: return method([&] { return Preview(); });
    case dispid::Pause: return method([&] { return Pause(); });
    case dispid::Start: return method([&] { return Start(); });
    case dispid::Ppreview: return method([&] { return Ppreview(); });
    default: err::Raise(err::MemberNotFound);
    }
}

void* VideoCntl::Surface() { return forms_.Surface(); }

}  // namespace calmora
