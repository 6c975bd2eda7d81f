// Frame-exact halts on MPEG files from several encoders and muxers, made at test time: mjpegtools'
// mpeg2enc and mplex (MPEG-1, and MPEG-2 at 23.976 fps with 3:2 pulldown flags), GStreamer's own
// mpeg2enc and mpegpsmux, ffmpeg with B-pictures and open GOPs, at 23.976 fps, telecined to 29.97 fps,
// and a file cut inside a GOP with `-c copy`. Each picture carries its number as a bit strip. ffmpeg
// decodes every file first: its pictures, in order, are the frames a position names, and the number
// drawn in each is what the picture box must show when the video halts there. The measured length
// (what `check` uses) must be the same count.
#include "FrameCode.h"
#include "WaitFor.h"
#include "media/gstreamer/GstElements.h"
#include "media/simulated/MpegMeasure.h"
#include "runtime/headless/HeadlessVideoOutput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// GLib and GStreamer keep one-time allocations until the process ends; mjpegtools' encoder library,
// which makes one of the files here through GStreamer's mpeg2enc, never frees its frame buffers.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\nleak:/gstreamer-1.0/\n"
           "leak:libmjpegutils-2.1.so\nleak:libmpeg2encpp-2.1.so\n";
}

namespace calmora::media {
namespace {

namespace fs = std::filesystem;
using calmora::testing::WaitFor;
using namespace std::chrono_literals;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr calmora::testing::FrameCode kFrameCode{0, 112, 16, 8};

struct CorpusFile {
    std::string name;
    std::string path;
    std::vector<int> drawn;  // the number drawn in each picture ffmpeg decodes, in display order
};

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make test media: " + command);
}

// The pictures ffmpeg decodes from the file, as the numbers drawn in them.
std::vector<int> DecodedNumbers(const std::string& path) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt gray -";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<int> numbers;
    std::vector<uchar> picture(kWidth * kHeight);
    while (pipe && std::fread(picture.data(), 1, picture.size(), pipe.get()) == picture.size())
        numbers.push_back(kFrameCode.Read(QImage(picture.data(), kWidth, kHeight, kWidth, QImage::Format_Grayscale8),
                                          kWidth, kHeight));
    return numbers;
}

// Runs a gst-launch style pipeline to its end.
void GstLaunch(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) throw std::runtime_error("cannot build " + description + ": " + error->message);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ended) throw std::runtime_error("cannot make test media: " + description);
}

// 2 s of 176x144 video per file, made in a few seconds.
struct Corpus {
    fs::path dir;
    std::vector<CorpusFile> files;

    Corpus() {
        dir = fs::temp_directory_path() / ("calmora-corpus-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        auto file = [&](const std::string& name) { return (dir / name).string(); };
        const std::string ffmpeg = "ffmpeg -nostdin -v error -y ";
        const std::string at25 = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
        const std::string at24 = "-f lavfi -i testsrc=size=176x144:rate=24000/1001:duration=2 ";
        const std::string drawn = "-vf \"" + kFrameCode.Filters() + "\" ";
        const std::string raw25 = file("raw25.y4m"), raw24 = file("raw24.y4m");
        Run(ffmpeg + at25 + drawn + "-pix_fmt yuv420p -f yuv4mpegpipe '" + raw25 + "'");
        Run(ffmpeg + at24 + drawn + "-pix_fmt yuv420p -f yuv4mpegpipe '" + raw24 + "'");

        auto add = [&](const std::string& name) { files.push_back({name, file(name + ".mpg"), {}}); };
        add("mjpegtools-mpeg1");
        Run("mpeg2enc -v 0 -f 0 -o '" + file("mjpegtools.m1v") + "' < '" + raw25 + "' && mplex -v 0 -f 0 -o '" +
            files.back().path + "' '" + file("mjpegtools.m1v") + "'");
        add("mjpegtools-pulldown");
        Run("mpeg2enc -v 0 -f 8 -p -o '" + file("pulldown.m2v") + "' < '" + raw24 +
            "' 2>/dev/null && mplex -v 0 -f 8 -o '" + files.back().path + "' '" + file("pulldown.m2v") + "'");
        add("gstreamer-mpegpsmux");
        GstLaunch("filesrc location=\"" + raw25 + "\" ! y4mdec ! mpeg2enc format=0 ! mpegpsmux ! filesink location=\"" +
                  files.back().path + "\"");
        add("ffmpeg-open-gop");
        Run(ffmpeg + at25 + drawn + "-c:v mpeg2video -bf 2 -g 12 -flags -cgop -q:v 4 -f vob '" + files.back().path +
            "'");
        add("ffmpeg-23.976");
        Run(ffmpeg + at24 + drawn + "-c:v mpeg1video -bf 2 -q:v 4 -f mpeg '" + files.back().path + "'");
        add("ffmpeg-telecine");
        Run(ffmpeg + at24 + "-vf \"telecine," + kFrameCode.Filters() + "\" -c:v mpeg2video -q:v 4 -f vob '" +
            files.back().path + "'");
        add("ffmpeg-cut-mid-gop");
        Run(ffmpeg + "-ss 0.7 -i '" + files[3].path + "' -c copy -f vob '" + files.back().path + "'");
        for (CorpusFile& f : files) f.drawn = DecodedNumbers(f.path);
    }
    ~Corpus() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

class GstEngineCorpusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("CALMORA_AUDIO_SINK", "fakesink", 1);
        gst_init(nullptr, nullptr);
    }

    int Painted() {
        auto& output = dynamic_cast<runtime::HeadlessVideoOutput&>(*forms_->VideoOutputFor(box_->hWnd()));
        return kFrameCode.Read(output.LastFrame(), kWidth, kHeight);
    }

    std::unique_ptr<HeadlessRuntime> forms_ = CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Real);
    std::unique_ptr<PictureBox> box_ = forms_->CreatePictureBox("Picture1", {0, 0, kWidth, kHeight});
    std::unique_ptr<Engine> engine_ = MakeGStreamerEngine(forms_.get());
};

// As a lesson halts: a 1 ms poll pauses the video as soon as its position reaches the cue's frame.
// Cues early, in the middle and on the last picture; then the video plays to its end, where the
// position is its length in pictures, the length the catalogue check measures.
TEST_F(GstEngineCorpusTest, EveryFileHaltsOnThePictureItsCueNamesAndEndsAtItsMeasuredLength) {
    const Corpus corpus;
    int exactAll = 0, totalAll = 0;
    std::string table = "file                     holds exact / total   pictures\n";
    for (const CorpusFile& file : corpus.files) {
        SCOPED_TRACE(file.name);
        const auto pictures = static_cast<std::int64_t>(file.drawn.size());
        ASSERT_GE(pictures, 24);
        EXPECT_EQ(MeasureMediaFile(file.path).frames, pictures) << "the catalogue check counts as ffmpeg decodes";

        auto video = engine_->Open(OpenParams{file.path, box_->hWnd(), true});
        EXPECT_EQ(video->PositionFrames(), 0);
        video->Play();
        int exact = 0, total = 0;
        for (std::int64_t cue : {std::int64_t{1}, std::int64_t{6}, pictures / 2 + 1, pictures - 3, pictures - 1}) {
            SCOPED_TRACE("cue on frame " + std::to_string(cue));
            ASSERT_TRUE(WaitFor([&] { return video->PositionFrames() >= cue; }));
            video->Pause();
            const std::int64_t halted = video->PositionFrames();
            std::this_thread::sleep_for(15ms);
            ASSERT_LT(halted, pictures);
            EXPECT_EQ(Painted(), file.drawn[static_cast<std::size_t>(halted)])
                << "the box shows the picture the position names";
            ++total;
            exact += halted == cue && Painted() == file.drawn[static_cast<std::size_t>(cue)];
            video->Play();
        }
        ASSERT_TRUE(WaitFor([&] { return video->GetMode() == Mode::Stopped; }));
        EXPECT_EQ(video->PositionFrames(), pictures) << "at the end the position is the length in pictures";
        EXPECT_EQ(Painted(), file.drawn.back()) << "the last picture stays";
        video.reset();

        table += file.name + std::string(25 - file.name.size(), ' ') + std::to_string(exact) + " / " +
                 std::to_string(total) + "               " + std::to_string(pictures) + "\n";
        exactAll += exact;
        totalAll += total;
    }
    std::cout << table;
    // A poll that oversleeps a whole frame on a busy machine halts one frame late, on screen too.
    EXPECT_GE(exactAll, totalAll - 1) << "halted past the cue";
}

}  // namespace
}  // namespace calmora::media
