// CPU per second of video in the calmora window against mpv and gst-launch-1.0, side by side on one X
// server (a private Xvfb of 2560x1440, so a 1920x1080 picture is wholly on screen), same media: the
// MPEG-1 file (352x288, 25 fps, a busy test picture) and the cue's MP2 sound playing beside it, same
// picture size:
//   - calmora: the window plays a video asana (GStreamer engine, sound to a synced fake sink) with
//     its control at 352x288 (1:1) and then at 1920x1080 (the video scaled to 1320x1080, aspect kept);
//   - mpv --vo=x11 (software scaling) in a window of the same size, the sound as --audio-file to
//     --ao=null;
//   - gst-launch-1.0: playbin with the picture scaled in software to the size the control shows it
//     at, on ximagesink, and beside it a second playbin playing the sound to a synced fake sink.
// The peers on the video alone, as this bench measured them before, follow for reference.
// Each figure is the CPU seconds the player's threads used per second of wall time over 4 s of
// playback (the scheduler's nanoseconds, not the 10 ms tick), the lowest of three runs (a busy moment
// of the machine falls on one run, not on the figure), and the X server's alongside (it copies every
// frame either way). The window's figure includes the control's cue timer; a third figure, with
// Picture1 hidden, shows what playing costs without showing. Software on both sides: with a GPU, a
// QOpenGLWidget/QRhi path in the box (and mpv's --vo=gpu) would move the scaling off the CPU.
#include "ChildProcess.h"
#include "GuiContent.h"
#include "GuiProbe.h"
#include "ProcessCpu.h"
#include "XvfbDisplay.h"
#include "gui/Gui.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace calmora::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kMeasureMs = 4000;
constexpr int kSettleMs = 1000;
constexpr int kRuns = 3;

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{352, 288}, {1920, 1080}};

struct Figure {
    double player = -1;  // CPU seconds per second
    double server = -1;
    double fps = -1;  // frames painted per second (calmora only)
};

// The run with the lowest player CPU.
Figure Lowest(const std::function<Figure()>& measure) {
    Figure best;
    for (int run = 0; run < kRuns; ++run) {
        const Figure f = measure();
        if (f.player >= 0 && (best.player < 0 || f.player < best.player)) best = f;
    }
    return best;
}

// CPU of the player and the X server over the next kMeasureMs; wait() runs meanwhile.
Figure Measure(pid_t player, pid_t server, const std::function<void(int)>& wait) {
    const auto start = std::chrono::steady_clock::now();
    const double p0 = ThreadsCpuSeconds(player), s0 = server > 0 ? ThreadsCpuSeconds(server) : 0;
    wait(kMeasureMs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figure f;
    f.player = (ThreadsCpuSeconds(player) - p0) / seconds;
    if (server > 0) f.server = (ThreadsCpuSeconds(server) - s0) / seconds;
    return f;
}

void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        RunEvents(10);
    }
    return true;
}

// The window's figures at each size, measured from inside its event loop.
std::vector<Figure> MeasureWindow(pid_t server) {
    std::vector<Figure> figures;
    QWidget* surface = FindWidget(QStringLiteral("VideoCntl"));
    QWidget* picture = FindWidget(QStringLiteral("Picture1"));
    if (!surface || !picture) return figures;
    if (!WaitFor([&] { return picture->property("framesPainted").toLongLong() > 0; }, 10000)) return figures;
    for (const Size& size : kSizes) {
        surface->setFixedSize(size.width, size.height);
        RunEvents(kSettleMs);
        figures.push_back(Lowest([&] {
            const qlonglong before = picture->property("framesPainted").toLongLong();
            Figure f = Measure(-1, server, RunEvents);
            f.fps = static_cast<double>(picture->property("framesPainted").toLongLong() - before) * 1000.0 / kMeasureMs;
            return f;
        }));
    }
    // The same with Picture1 hidden: decoding, converting and the control's 1 ms cue timer polling the
    // video, without the painting.
    picture->hide();
    RunEvents(kSettleMs);
    figures.push_back(Lowest([&] { return Measure(-1, server, RunEvents); }));
    picture->show();
    return figures;
}

// CPU of a player run as a child process, once it has settled; it is stopped after.
Figure MeasureChild(std::vector<std::string> args, pid_t server) {
    ChildProcess player;
    if (!player.Start(std::move(args), /*keepErrors=*/true)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs + 500));
    return Measure(player.pid(), server, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

// sound: played beside the video ("" for the video alone).
Figure MeasureMpv(const std::string& file, const std::string& sound, Size size, pid_t server) {
    const std::string geometry =
        "--geometry=" + std::to_string(size.width) + "x" + std::to_string(size.height) + "+0+0";
    std::vector<std::string> args = {"mpv",      "--no-config",   "--vo=x11",       "--hwdec=no", "--ao=null",
                                     "--no-osc", "--osd-level=0", "--really-quiet", "--loop=inf", geometry};
    if (!sound.empty()) args.push_back("--audio-file=" + sound);
    args.push_back(file);
    return Lowest([&] { return MeasureChild(args, server); });
}

// GStreamer's own player on the same file: the playbin the engine builds, the picture converted and
// scaled in software to the size the control shows it at (the height of the box, aspect kept) and put
// on the X server by ximagesink; the sound (unless "") in a second playbin of the same pipeline.
Figure MeasureGstLaunch(const std::string& file, const std::string& sound, Size size, pid_t server) {
    const int height = size.height;
    const int width = (height * 352 / 288 + 1) / 2 * 2;
    const std::string sink = "videoconvert ! videoscale ! video/x-raw,width=" + std::to_string(width) +
                             ",height=" + std::to_string(height) + ",pixel-aspect-ratio=1/1 ! ximagesink";
    std::vector<std::string> args = {"gst-launch-1.0",     "-q",      "playbin",
                                     "uri=file://" + file, "flags=1", "video-sink=" + sink};
    if (!sound.empty())
        for (const std::string& more : {std::string("playbin"), "uri=file://" + sound, std::string("flags=2"),
                                        std::string("audio-sink=fakesink sync=true")})
            args.push_back(more);
    return Lowest([&] { return MeasureChild(args, server); });
}

std::string Show(const Figure& f) {
    char text[128];
    if (f.player < 0) return "n/a";
    std::snprintf(text, sizeof text, "%5.2f %% CPU (X server %5.2f %%)", f.player * 100, f.server * 100);
    std::string out = text;
    if (f.fps >= 0) {
        std::snprintf(text, sizeof text, ", %.1f frames painted/s", f.fps);
        out += text;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("CALMORA_AUDIO_SINK", "fakesink", 0);
    ::unsetenv("DISPLAY");  // a server of its own, whose CPU can be read
    XvfbDisplay display("2560x1440x24");
    if (!display.available()) {
        std::printf("bench_video_cpu: skipped (%s)\n", display.problem().c_str());
        return 0;
    }
    for (const char* tool : {"mpv", "gst-launch-1.0"}) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("bench_video_cpu: skipped (%s is not installed)\n", tool);
            return 0;
        }
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    const fs::path root = fs::temp_directory_path() / ("calmora-bench-cpu-" + std::to_string(::getpid()));
    // The first cue's sound plays all through the measuring, and the video never halts.
    ContentOptions content;
    content.videoSeconds = 48;
    content.soundSeconds = 46;
    content.secondCueFrame = 1180;
    if (std::string problem = MakeGuiContent(root / "res", content); !problem.empty()) {
        std::printf("bench_video_cpu: skipped (%s)\n", problem.c_str());
        fs::remove_all(root);
        return 0;
    }
    // A picture that changes everywhere in every frame, as a lesson video's does, in place of the
    // flat quadrants.
    const std::string video = (root / "res" / "video" / "quadrants.mpg").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=352x288:r=25:d=" +
                             std::to_string(static_cast<int>(content.videoSeconds)) +
                             " -an -c:v mpeg1video -q:v 4 -f mpeg '" + video + "'";
    if (std::system(make.c_str()) != 0) {
        std::printf("bench_video_cpu: skipped (ffmpeg failed)\n");
        fs::remove_all(root);
        return 0;
    }

    std::vector<Figure> window;
    QTimer::singleShot(0, [&] {
        WaitFor([] { return FindWidget(QStringLiteral("CalmoraWindow")) && FindWidget(QStringLiteral("Picture1")); },
                10000);
        window = MeasureWindow(display.pid());
        if (QWidget* w = FindWidget(QStringLiteral("CalmoraWindow"))) w->close();
    });
    calmora::host::HostOptions options;
    options.resources = (root / "res").string();
    options.asanas = {kVideoAsana};
    options.maxSeconds = 60;
    char arg0[] = "calmora";
    char* hostArgv[] = {arg0, nullptr};
    calmora::host::RunGui(1, hostArgv, options, {});

    const std::string sound = (root / "res" / "sound" / "mp2" / "tone_a.mp2").string();
    std::printf(
        "CPU per second of video (352x288 MPEG-1, 25 fps, an MP2 sound beside it), Xvfb %s, %d ms each, lowest "
        "of %d   [target: calmora <= mpv, <= gst-launch, on the same media]\n",
        display.display().c_str(), kMeasureMs, kRuns);
    if (window.size() > std::size(kSizes))
        std::printf("  (calmora window, Picture1 hidden: %s: playing and polling without painting)\n",
                    Show(window.back()).c_str());
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        const Size& size = kSizes[i];
        const Figure mpv = MeasureMpv(video, sound, size, display.pid());
        const Figure gst = MeasureGstLaunch(video, sound, size, display.pid());
        const Figure mpvAlone = MeasureMpv(video, "", size, display.pid());
        const Figure gstAlone = MeasureGstLaunch(video, "", size, display.pid());
        std::printf("  %4dx%-4d  calmora window:             %s\n", size.width, size.height,
                    i < window.size() ? Show(window[i]).c_str() : "n/a");
        std::printf("  %4dx%-4d  mpv --vo=x11:               %s\n", size.width, size.height, Show(mpv).c_str());
        std::printf("  %4dx%-4d  gst-launch-1.0 ximagesink:  %s\n", size.width, size.height, Show(gst).c_str());
        std::printf("  %4dx%-4d  (video alone: mpv %s; gst-launch %s)\n", size.width, size.height,
                    Show(mpvAlone).c_str(), Show(gstAlone).c_str());
    }
    fs::remove_all(root);
    return window.size() > std::size(kSizes) ? 0 : 1;
}
