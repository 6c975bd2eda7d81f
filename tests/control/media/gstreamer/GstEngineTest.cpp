// The GStreamer engine on real media made by ffmpeg at test time: modes, positions, the end of a
// stream, two devices at once, and the failures an open reports. MP2 sounds play through a short
// pipeline of their own, everything else through playbin; both are checked here. Audio always goes to
// a synced fake sink; the video too, except in the tests that show it in a picture box of the headless
// runtime, whose video output keeps the frame it would have on screen (read back by the frame number
// the test video draws).
#include "FrameCode.h"
#include "WaitFor.h"
#include "HandoffWatch.h"
#include "media/gstreamer/GstElements.h"
#include "runtime/headless/HeadlessVideoOutput.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// GLib and GStreamer keep one-time allocations (type system, plug-in registry) until the process
// ends; they are not leaks of the engine.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\nleak:/gstreamer-1.0/\n";
}

namespace calmora::media {
namespace {

namespace fs = std::filesystem;
using calmora::testing::WaitFor;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kVideoFrames = 75;                                 // 3 s at 25 frames a second
constexpr int kSoundMs = 601;                                    // 23 MP2 frames of 1152 samples at 44.1 kHz
constexpr int kShortSoundMs = 313;                               // 12 MP2 frames
constexpr int kLowRateSoundMs = 522;                             // 10 MP2 frames of 1152 samples at 22.05 kHz
constexpr calmora::testing::FrameCode kFrameCode{0, 96, 16, 7};  // in the 160x120 video

// Generated media in a temporary folder, removed when the tests end.
struct Media {
    fs::path dir;
    std::string video;           // 3 s MPEG-1 video, frame number drawn (as text and as kFrameCode)
    std::string withSound;       // 1 s MPEG-1 video with an MP2 sound track
    std::string sound;           // 0.6 s MP2
    std::string shortSound;      // 0.3 s MP2
    std::string lowRateSound;    // 0.5 s MP2, stereo at 22.05 kHz (the others are mono at 44.1 kHz)
    std::string cutSound;        // the first 2/5 of the 0.6 s sound's bytes, cut inside a frame
    std::string text;            // not media
    std::string textMp2;         // not media, named as a sound
    std::string noiseMp2;        // random bytes named as a sound
    std::string frameThenNoise;  // one real MP2 frame, then random bytes
    std::string empty;           // no bytes at all
    std::string bad;             // program stream whose video track is PNG pictures: nothing decodes it
    std::string missing;         // does not exist

    Media() {
        dir = fs::temp_directory_path() / ("calmora-gst-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        auto file = [&](const char* name) { return (dir / name).string(); };
        video = file("video.mpg");
        withSound = file("with sound.mpg");
        sound = file("sound.mp2");
        shortSound = file("short.mp2");
        lowRateSound = file("low rate.mp2");
        cutSound = file("cut.mp2");
        text = file("notes.mpg");
        textMp2 = file("notes.mp2");
        noiseMp2 = file("noise.mp2");
        frameThenNoise = file("frame then noise.mp2");
        empty = file("empty.mpg");
        bad = file("bad.mpg");
        missing = file("missing.mpg");

        const std::string frames =
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
            "-vf \"drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='%{frame_num}':"
            "fontsize=60:x=20:y=20:fontcolor=white:box=1:boxcolor=black," +
            kFrameCode.Filters() + "\" ";
        Ffmpeg(frames + "-c:v mpeg1video -q:v 4 -f mpeg '" + video + "'");
        Ffmpeg(
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
            "-c:v mpeg1video -c:a mp2 -f mpeg '" +
            withSound + "'");
        Ffmpeg("-f lavfi -i sine=frequency=660:duration=0.6 -c:a mp2 '" + sound + "'");
        Ffmpeg("-f lavfi -i sine=frequency=880:duration=0.3 -c:a mp2 '" + shortSound + "'");
        Ffmpeg("-f lavfi -i sine=frequency=550:sample_rate=22050:duration=0.5 -ac 2 -c:a mp2 '" + lowRateSound + "'");
        Ffmpeg(
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 "
            "-c:v png -c:a mp2 -f mpeg '" +
            bad + "'");
        std::ofstream(text) << "Breathe in, lift the arms, breathe out.\n";
        std::ofstream(textMp2) << "Breathe in, lift the arms, breathe out.\n";
        std::ofstream(empty).flush();

        std::ifstream in(sound, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        Write(cutSound, bytes.substr(0, bytes.size() * 2 / 5));
        Write(noiseMp2, Noise(8000));
        // 0.6 s in 23 frames: one frame is the 23rd part, give or take a padding byte.
        Write(frameThenNoise, bytes.substr(0, bytes.size() / 23) + Noise(8000));
    }
    ~Media() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    static std::string Noise(std::size_t size) {
        std::minstd_rand random(7);  // the same bytes on every run
        std::string bytes(size, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        return bytes;
    }
    static void Write(const std::string& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static void Ffmpeg(const std::string& arguments) {
        std::string command = "ffmpeg -nostdin -v error -y " + arguments;
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make test media: " + command);
    }
};

const Media& TestMedia() {
    static const Media media;
    return media;
}

class GstEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("CALMORA_AUDIO_SINK", "fakesink", 1); }

    std::unique_ptr<Device> Open(const std::string& path, std::int64_t window = 0) {
        return engine_->Open(OpenParams{path, window, window != 0});
    }

    // The picture box a video is shown in: Open(path, box1_->hWnd()).
    runtime::HeadlessVideoOutput& Output(const PictureBox& box) {
        return dynamic_cast<runtime::HeadlessVideoOutput&>(*forms_->VideoOutputFor(box.hWnd()));
    }
    // The frame number the box shows, -1 when it shows no frame.
    int ShownNumber(const PictureBox& box) { return kFrameCode.Read(Output(box).LastFrame(), 160, 120); }

    const Media& media_ = TestMedia();
    std::unique_ptr<HeadlessRuntime> forms_ = CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Real);
    std::unique_ptr<PictureBox> box1_ = forms_->CreatePictureBox("Picture1", {0, 0, 352, 288});
    std::unique_ptr<Engine> engine_ = MakeGStreamerEngine(forms_.get());
};

// The timestamp of the last buffer a fake video sink rendered: what a window would show. Made
// before the device, so that the device is closed before the watch goes.
class RenderedFrames {
public:
    void Watch(Device& device) {
        device_ = &device;
        watch_.Attach(gstreamer::ElementsOf(device).videoSink,
                      [this](GstBuffer* buffer) { last_ = GST_BUFFER_PTS(buffer); });
    }
    std::int64_t Last() const {
        GstClockTime last = last_;
        return last == GST_CLOCK_TIME_NONE ? -1 : gstreamer::FrameAt(*device_, last);
    }

private:
    Device* device_ = nullptr;
    std::atomic<GstClockTime> last_{GST_CLOCK_TIME_NONE};
    calmora::testing::HandoffWatch watch_;  // last: lets go of the sink before the rest goes
};

// "playbin", or "pipeline" for a sound's own pipeline.
std::string PipelineKind(Device& device) {
    GstElementFactory* factory = gst_element_get_factory(gstreamer::ElementsOf(device).pipeline);
    return factory ? GST_OBJECT_NAME(factory) : "";
}

// Streaming threads of the element's pads and, in a bin, of every element in it at any depth.
int RunningTasks(GstElement* element) {
    int running = 0;
    auto count = [&running](GstElement* one) {
        GstIterator* pads = gst_element_iterate_pads(one);
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
            GstTask* task = GST_PAD_TASK(GST_PAD(g_value_get_object(&item)));
            if (task && gst_task_get_state(task) != GST_TASK_STOPPED) ++running;
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(pads);
    };
    count(element);
    if (GST_IS_BIN(element)) {
        GstIterator* children = gst_bin_iterate_recurse(GST_BIN(element));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
            count(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(children);
    }
    return running;
}

// Whether the descriptor is readable, waiting up to timeoutMs.
bool Readable(int fd, int timeoutMs = 0) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

bool FileIsOpen(const std::string& path) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
        if (fs::read_symlink(entry.path(), error) == path) return true;
    return false;
}

TEST(GstEngineDeathTest, MakingTheEngineLeavesGStreamerUninitialisedUntilTheFirstOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto engine = MakeGStreamerEngine();
            std::exit(gst_is_initialized() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GstEngineTest, VideoIsStoppedAfterOpenPlaysHaltsOnTheShownFrameAndStopsAtItsEnd) {
    RenderedFrames rendered;
    auto video = Open(media_.video);
    rendered.Watch(*video);
    EXPECT_EQ(PipelineKind(*video), "playbin");
    EXPECT_EQ(video->GetMode(), Mode::Stopped);
    EXPECT_EQ(video->PositionFrames(), 0);
    EXPECT_EQ(video->PositionMs(), 0);
    video->Pause();
    EXPECT_EQ(video->GetMode(), Mode::Stopped) << "pause before play changes nothing";

    video->Play();
    EXPECT_EQ(video->GetMode(), Mode::Playing) << "playing from the command on, while the state change is pending";
    ASSERT_TRUE(WaitFor([&] { return video->PositionFrames() >= 10; }));
    video->Pause();
    EXPECT_EQ(video->GetMode(), Mode::Paused);
    std::int64_t halted = video->PositionFrames();
    EXPECT_GE(halted, 10);
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(video->PositionFrames(), halted) << "a paused video stays put";
    EXPECT_EQ(rendered.Last(), halted) << "the frame shown is the frame the position names";
    EXPECT_NEAR(video->PositionMs(), halted * 40, 40);

    video->Play();
    EXPECT_EQ(video->GetMode(), Mode::Playing);
    ASSERT_TRUE(WaitFor([&] { return video->GetMode() == Mode::Stopped; }));
    EXPECT_EQ(video->PositionFrames(), kVideoFrames) << "the position stays at the length";
    EXPECT_NEAR(video->PositionMs(), kVideoFrames * 40, 40);
    EXPECT_EQ(rendered.Last(), kVideoFrames - 1);

    video->Play();
    EXPECT_EQ(video->GetMode(), Mode::Stopped) << "play at the end stays stopped";
    video->Pause();
    EXPECT_EQ(video->GetMode(), Mode::Stopped);
    EXPECT_EQ(video->PositionFrames(), kVideoFrames);
}

TEST_F(GstEngineTest, SoundPlaysForItsLengthThenReadsStopped) {
    auto sound = Open(media_.sound);
    EXPECT_EQ(PipelineKind(*sound), "pipeline") << "an MP2 sound has a pipeline of its own";
    EXPECT_EQ(sound->GetMode(), Mode::Stopped);
    EXPECT_EQ(sound->PositionMs(), 0);
    try {
        sound->PositionFrames();
        ADD_FAILURE() << "a sound has no frames";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.number(), mcierr::Unsupported);
    }

    auto started = SteadyClock::now();
    sound->Play();
    // A sound that read stopped just after play would make the slide show skip a photo.
    EXPECT_EQ(sound->GetMode(), Mode::Playing);
    ASSERT_TRUE(WaitFor([&] { return sound->GetMode() == Mode::Stopped; }));
    auto played = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
    EXPECT_GE(played.count(), kSoundMs - 30) << "stopped before its end";
    EXPECT_NEAR(sound->PositionMs(), kSoundMs, 30);
    sound->Play();
    EXPECT_EQ(sound->GetMode(), Mode::Stopped);
}

TEST_F(GstEngineTest, PausedSoundHoldsItsPositionAndResumesFromIt) {
    auto sound = Open(media_.sound);
    sound->Play();
    ASSERT_TRUE(WaitFor([&] { return sound->PositionMs() >= kSoundMs / 2; }));
    sound->Pause();
    EXPECT_EQ(sound->GetMode(), Mode::Paused);
    std::int64_t held = sound->PositionMs();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sound->GetMode(), Mode::Paused);
    EXPECT_EQ(sound->PositionMs(), held) << "a paused sound stays put";

    auto resumed = SteadyClock::now();
    sound->Play();
    EXPECT_EQ(sound->GetMode(), Mode::Playing);
    EXPECT_GE(sound->PositionMs(), held);
    ASSERT_TRUE(WaitFor([&] { return sound->GetMode() == Mode::Stopped; }));
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - resumed);
    EXPECT_GE(rest.count(), kSoundMs - held - 30) << "stopped before its end";
    EXPECT_LE(rest.count(), kSoundMs - held + 150) << "played on from where it was held, not from the start";
    EXPECT_NEAR(sound->PositionMs(), kSoundMs, 30);
}

TEST_F(GstEngineTest, TwoSoundsPlayAtOnceEachForItsOwnLength) {
    auto longer = Open(media_.sound);
    auto shorter = Open(media_.shortSound);
    EXPECT_NE(gstreamer::ElementsOf(*longer).pipeline, gstreamer::ElementsOf(*shorter).pipeline);
    longer->Play();
    shorter->Play();
    ASSERT_TRUE(WaitFor([&] { return shorter->GetMode() == Mode::Stopped; }));
    EXPECT_EQ(longer->GetMode(), Mode::Playing) << "the longer sound goes on";
    EXPECT_NEAR(shorter->PositionMs(), kShortSoundMs, 30);
    ASSERT_TRUE(WaitFor([&] { return longer->GetMode() == Mode::Stopped; }));
    EXPECT_NEAR(longer->PositionMs(), kSoundMs, 30);
    EXPECT_NEAR(shorter->PositionMs(), kShortSoundMs, 30) << "the end of the other changes nothing";
}

// Each photo of a slide show, and each cue of a video, closes its sound and opens the next one. The
// closed sound's pipeline serves the next, whatever the last one's format or fate.
TEST_F(GstEngineTest, SoundsOpenedInTurnShareOnePipelineAndEachPlaysForItsOwnLength) {
    enum class Fate { PlaysToItsEnd, ClosedWhilePlaying, FailsToOpen };
    struct Turn {
        const char* what;
        std::string path;
        Fate fate;
        int lengthMs;
    } turns[] = {
        {"a sound", media_.sound, Fate::PlaysToItsEnd, kSoundMs},
        {"after a sound that ended", media_.shortSound, Fate::PlaysToItsEnd, kShortSoundMs},
        {"another rate and channels", media_.lowRateSound, Fate::PlaysToItsEnd, kLowRateSoundMs},
        {"back to the first format", media_.sound, Fate::ClosedWhilePlaying, kSoundMs},
        {"after one closed while playing", media_.shortSound, Fate::PlaysToItsEnd, kShortSoundMs},
        {"a broken sound", media_.frameThenNoise, Fate::FailsToOpen, 0},
        {"after a broken one", media_.lowRateSound, Fate::PlaysToItsEnd, kLowRateSoundMs},
    };
    GstElement* shared = nullptr;
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.what);
        if (turn.fate == Fate::FailsToOpen) {
            try {
                Open(turn.path);
                ADD_FAILURE() << "opened";
            } catch (const MediaError& e) {
                EXPECT_EQ(e.number(), mcierr::NotMediaFile) << e.what();
            }
            continue;
        }
        auto sound = Open(turn.path);
        if (!shared) shared = gstreamer::ElementsOf(*sound).pipeline;
        EXPECT_EQ(gstreamer::ElementsOf(*sound).pipeline, shared) << "the closed sound's pipeline serves the next one";
        EXPECT_EQ(sound->GetMode(), Mode::Stopped);
        EXPECT_EQ(sound->PositionMs(), 0);
        const auto started = SteadyClock::now();
        sound->Play();
        EXPECT_EQ(sound->GetMode(), Mode::Playing);
        if (turn.fate == Fate::ClosedWhilePlaying) {
            ASSERT_TRUE(WaitFor([&] { return sound->PositionMs() >= 100; }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return sound->GetMode() == Mode::Stopped; }));
            const auto played = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
            EXPECT_GE(played.count(), turn.lengthMs - 30) << "stopped before its end";
            EXPECT_NEAR(sound->PositionMs(), turn.lengthMs, 30);
        }
        sound.reset();
        EXPECT_FALSE(FileIsOpen(turn.path));
    }
}

// Each engine has its own notices: a second control's loop is neither woken by this one's media nor
// robbed of its own notices when this one takes them.
TEST_F(GstEngineTest, NoticesGoToTheEngineWhoseDeviceChanged) {
    auto other = MakeGStreamerEngine(forms_.get());
    ASSERT_GE(engine_->NewsFd(), 0);
    ASSERT_NE(engine_->NewsFd(), other->NewsFd());
    auto sound = Open(media_.sound);
    sound->Play();
    ASSERT_TRUE(WaitFor([&] { return sound->GetMode() == Mode::Stopped; }));
    EXPECT_TRUE(Readable(engine_->NewsFd())) << "the end was told";
    EXPECT_FALSE(Readable(other->NewsFd()));
    engine_->TakeNews();
    EXPECT_FALSE(Readable(engine_->NewsFd()));
}

TEST_F(GstEngineTest, SoundCutInsideAFramePlaysWhatItHas) {
    auto cut = Open(media_.cutSound);
    cut->Play();
    ASSERT_TRUE(WaitFor([&] { return cut->GetMode() == Mode::Stopped; }));
    EXPECT_NEAR(cut->PositionMs(), kSoundMs * 2 / 5, 30);
}

// A file cut short while it plays (a medium pulled out, a copy broken off): the device stops where
// its data ends, at once, rather than playing on or waiting for the next "play".
TEST_F(GstEngineTest, VideoCutShortWhilePlayingStopsWhereItsDataEnds) {
    const std::string path = (media_.dir / "cut while playing.mpg").string();
    Media::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=10 -c:v mpeg1video -q:v 4 -f mpeg '" + path + "'");
    auto video = Open(path);
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return video->PositionFrames() >= 5; }));
    fs::resize_file(path, fs::file_size(path) * 35 / 100);
    ASSERT_TRUE(WaitFor([&] { return video->GetMode() == Mode::Stopped; }));
    const std::int64_t stopped = video->PositionFrames();
    EXPECT_GE(stopped, 5);
    // What was read ahead before the cut still plays: about 3 s here.
    EXPECT_LT(stopped, 10 * 25 * 6 / 10) << "it stopped where its data ran out, not at the length";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(video->PositionFrames(), stopped) << "and stays there";
    // Whatever GStreamer made of the cut (an early end, or an error), the device reads stopped; an
    // error is kept for whoever asks why.
    const std::string why = video->PlaybackFailure();
    if (!why.empty()) {
        EXPECT_NE(why.find("cut while playing.mpg"), std::string::npos) << why;
    }
}

TEST_F(GstEngineTest, VideoAndSoundPlayTogetherAndClosingReleasesThem) {
    auto video = Open(media_.video);
    auto sound = Open(media_.sound);
    GWeakRef pipelines[2];
    g_weak_ref_init(&pipelines[0], gstreamer::ElementsOf(*video).pipeline);
    g_weak_ref_init(&pipelines[1], gstreamer::ElementsOf(*sound).pipeline);

    sound->Play();
    video->Play();
    EXPECT_EQ(sound->GetMode(), Mode::Playing);
    EXPECT_EQ(video->GetMode(), Mode::Playing);
    ASSERT_TRUE(WaitFor([&] { return sound->GetMode() == Mode::Stopped; }));
    EXPECT_EQ(video->GetMode(), Mode::Playing) << "the video goes on after the sound";
    EXPECT_GE(video->PositionFrames(), 12);
    EXPECT_TRUE(FileIsOpen(media_.video));
    EXPECT_GT(RunningTasks(gstreamer::ElementsOf(*video).pipeline), 0);

    sound.reset();  // "close all"
    video.reset();
    EXPECT_FALSE(FileIsOpen(media_.video));
    EXPECT_FALSE(FileIsOpen(media_.sound));
    for (GWeakRef& pipeline : pipelines) {
        // Gone, or idle for the next open: no streaming thread, no file, nothing under way.
        if (gpointer alive = g_weak_ref_get(&pipeline)) {
            EXPECT_EQ(RunningTasks(GST_ELEMENT(alive)), 0) << GST_OBJECT_NAME(alive);
            EXPECT_EQ(GST_STATE_PENDING(alive), GST_STATE_VOID_PENDING);
            g_object_unref(alive);
        }
        g_weak_ref_clear(&pipeline);
    }

    // Opened again, each takes the idle pipeline its file needs: the sound has no frames, the video
    // counts them from 0.
    sound = Open(media_.sound);
    video = Open(media_.video);
    EXPECT_THROW(sound->PositionFrames(), MediaError);
    EXPECT_EQ(video->PositionFrames(), 0);
    sound->Play();
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return sound->PositionMs() >= 100 && video->PositionFrames() >= 3; }));
}

TEST_F(GstEngineTest, FailedOpensSayWhatIsWrongWithTheFile) {
    struct Case {
        const char* what;
        std::string path;
        int number;
    } cases[] = {
        {"missing file", media_.missing, mcierr::FileNotFound},
        {"text file", media_.text, mcierr::NotMediaFile},
        {"text file named as a sound", media_.textMp2, mcierr::NotMediaFile},
        {"random bytes named as a sound", media_.noiseMp2, mcierr::NotMediaFile},
        {"one sound frame, then random bytes", media_.frameThenNoise, mcierr::NotMediaFile},
        {"empty file", media_.empty, mcierr::NotMediaFile},
        {"folder", media_.dir.string(), mcierr::NotMediaFile},
        {"video that nothing decodes", media_.bad, mcierr::NoDecoder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.number(), c.number) << e.what();
            EXPECT_NE(e.description().find(c.path), std::string::npos) << "names the file: " << e.what();
        }
    }
}

// Takes the decoders of a stream out of autoplugging for its lifetime, as on a system without them.
class WithoutDecoders {
public:
    explicit WithoutDecoders(const char* stream) {
        gst_init(nullptr, nullptr);
        GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
        GstCaps* mpeg = gst_caps_from_string(stream);
        GList* able = gst_element_factory_list_filter(decoders, mpeg, GST_PAD_SINK, FALSE);
        for (GList* item = able; item; item = item->next) {
            auto* feature = GST_PLUGIN_FEATURE(item->data);
            saved_.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(feature)), gst_plugin_feature_get_rank(feature));
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(able);
        gst_plugin_feature_list_free(decoders);
        gst_caps_unref(mpeg);
    }
    ~WithoutDecoders() {
        for (auto& [feature, rank] : saved_) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    }
    WithoutDecoders(const WithoutDecoders&) = delete;
    WithoutDecoders& operator=(const WithoutDecoders&) = delete;
    std::size_t Count() const { return saved_.size(); }

private:
    std::vector<std::pair<GstPluginFeature*, guint>> saved_;
};

TEST_F(GstEngineTest, VideoWithoutADecoderFailsToOpenThoughItsSoundWouldPlay) {
    {
        WithoutDecoders hidden("video/mpeg, mpegversion=(int)1, systemstream=(boolean)false");
        ASSERT_GT(hidden.Count(), 0u);
        try {
            Open(media_.withSound);
            ADD_FAILURE() << "opened a video that cannot be shown";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.number(), mcierr::NoDecoder) << e.what();
        }
    }
    auto video = Open(media_.withSound);  // with its decoders back
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return video->PositionFrames() >= 3; }));
}

TEST_F(GstEngineTest, SoundWithoutADecoderFailsToOpen) {
    {
        WithoutDecoders hidden("audio/mpeg, mpegversion=(int)1, layer=(int)2, parsed=(boolean)true");
        ASSERT_GT(hidden.Count(), 0u);
        try {
            Open(media_.sound);
            ADD_FAILURE() << "opened a sound that cannot be decoded";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.number(), mcierr::NoDecoder) << e.what();
        }
    }
    auto sound = Open(media_.sound);  // with its decoders back
    EXPECT_EQ(PipelineKind(*sound), "pipeline");
    sound->Play();
    ASSERT_TRUE(WaitFor([&] { return sound->PositionMs() >= 100; }));
}

// The cue timer's halts, as a lesson makes them: a 1 ms poll pauses the video as soon as its position
// reaches the cue's frame. The picture box then shows that very frame, and keeps it.
TEST_F(GstEngineTest, VideoInAPictureBoxHaltsOnTheFrameItsPositionNames) {
    auto video = Open(media_.video, box1_->hWnd());
    EXPECT_NE(gstreamer::ElementsOf(*video).videoSink, nullptr);
    EXPECT_EQ(ShownNumber(*box1_), -1) << "nothing is shown before play (the preroll frame is not)";
    video->Play();
    int exact = 0;
    for (int target = 3; target <= 60; target += 3) {  // 20 halts
        SCOPED_TRACE("target frame " + std::to_string(target));
        ASSERT_TRUE(WaitFor([&] { return video->PositionFrames() >= target; }));
        video->Pause();
        const std::int64_t halted = video->PositionFrames();
        std::this_thread::sleep_for(15ms);
        EXPECT_EQ(ShownNumber(*box1_), halted) << "the box shows the frame the position names";
        EXPECT_EQ(video->PositionFrames(), halted);
        exact += halted == target;
        video->Play();
    }
    // A poll that oversleeps a whole frame on a busy machine halts one frame late, on screen too.
    EXPECT_GE(exact, 19) << "halted past the target frame";

    ASSERT_TRUE(WaitFor([&] { return video->GetMode() == Mode::Stopped; }));
    EXPECT_EQ(ShownNumber(*box1_), kVideoFrames - 1) << "the last frame stays at the end";
    const std::int64_t shown = Output(*box1_).FramesShown();
    EXPECT_GE(shown, kVideoFrames - 5) << "frames were handed to the box one by one";
    video.reset();
    EXPECT_TRUE(Output(*box1_).LastFrame().isNull()) << "closing takes the video away";
}

// A loop leaves out the polls that cannot change what it acts on. The video names the moment its frame
// count may next reach a count that counts (the next picture, or a cue's picture further on), and
// keeps its word: no tick before that millisecond sees it. When it cannot name one, the picture's
// drawing sends a notice.
TEST_F(GstEngineTest, APlayingVideoNamesWhenItsFrameCountCanChangeAndKeepsItsWord) {
    auto video = Open(media_.video, box1_->hWnd());
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return video->PositionFrames() >= 1; }));
    const Clock& clock = forms_->clock();
    struct Case {
        std::int64_t ahead;  // positionFrom, in pictures after the one shown; 0: every picture counts
        int rounds;
    };
    int timed = 0, told = 0;
    for (const Case& c : {Case{0, 12}, Case{1, 4}, Case{6, 3}, Case{0, 4}}) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE("ahead " + std::to_string(c.ahead) + ", round " + std::to_string(round));
            engine_->TakeNews();
            const std::int64_t before = video->PositionFrames();
            const std::int64_t from = c.ahead == 0 ? 0 : before + c.ahead;
            const std::int64_t counts = std::max(before + 1, from);
            const std::int64_t promise = video->NextChangeMs(clock.nowMs(), Reading::PositionFrames, from);
            std::int64_t frames = before;
            while ((frames = video->PositionFrames()) < counts) {
                const std::int64_t now = clock.nowMs();
                if (promise != kNoTimedChange) {
                    ASSERT_LT(now, promise + 1000) << "no picture came";
                }
                std::this_thread::sleep_for(100us);
            }
            const std::int64_t seen = clock.nowMs();
            if (from == 0) {
                EXPECT_EQ(frames, before + 1) << "a picture was passed over";
            }
            if (promise == kNoTimedChange) {
                EXPECT_TRUE(Readable(engine_->NewsFd(), 100)) << "the drawing of the picture was told";
                ++told;
            } else {
                // A tick on the millisecond named sees it first; this poll, not on a tick, may see
                // it within the millisecond before.
                EXPECT_GE(seen, promise - 1) << "the count moved on before the moment named";
                ++timed;
            }
        }
    }
    EXPECT_GT(timed, 0) << "the next picture's time is known while the one before it shows";
    EXPECT_GT(told, 0) << "a picture not at the sink yet is told when drawn";
    EXPECT_EQ(video->NextChangeMs(clock.nowMs(), Reading::PositionFrames, kNeverPosition), kNoTimedChange)
        << "a caller that acts on no position waits for the end";
}

TEST_F(GstEngineTest, AHandleOfNoPictureBoxFailsToOpen) {
    for (std::int64_t handle : {box1_->hWnd() + 1000, std::int64_t{-1}}) {
        try {
            Open(media_.video, handle);
            ADD_FAILURE() << "opened into no picture box";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.number(), mcierr::DeviceFailure) << e.what();
            EXPECT_NE(e.description().find("no picture box with handle " + std::to_string(handle)), std::string::npos)
                << e.what();
        }
    }
    // An engine without a runtime's picture boxes knows no handle at all.
    try {
        MakeGStreamerEngine()->Open(OpenParams{media_.video, box1_->hWnd(), true});
        ADD_FAILURE() << "opened into a picture box of another runtime";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.number(), mcierr::DeviceFailure) << e.what();
    }
}

}  // namespace
}  // namespace calmora::media
