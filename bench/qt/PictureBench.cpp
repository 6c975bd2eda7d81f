// Photos as phones make them: the time to show a 24 MP JPEG in Picture1 (decode, turn, fit, paint),
// and the peak memory and time of loading a 108 MP JPEG. The photos have photo-like detail (a colour
// gradient with grain, about 3 bits a pixel) and are written by a child process, so their making
// counts in no figure; the 108 MP load runs in a child of its own, whose peak resident size is what
// loading it costs.
#include "QtBenchWindow.h"

#include "runtime/PictureFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs body in a child process; false when it failed.
bool InChild(const std::function<int()>& body) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int rc = body();
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WritePhoto(const std::string& path, QSize size) {
    QImage image(size, QImage::Format_RGB888);
    QRandomGenerator grain(19);
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(grain.generate() & 31);
            line[3 * x] = uchar((x * 224 / size.width() + n) & 255);
            line[3 * x + 1] = uchar((y * 224 / size.height() + n) & 255);
            line[3 * x + 2] = uchar(((x ^ y) & 64) + 64 + n);
        }
    }
    QImageWriter writer(QString::fromStdString(path), "jpeg");
    writer.setQuality(85);
    return writer.write(image);
}

long PeakRssMb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

double ThreadCpuMs() {
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double FileMb(const std::string& path) { return double(std::filesystem::file_size(path)) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    const std::string photo24 = dir.filePath("24mp.jpg").toStdString();
    const std::string photo108 = dir.filePath("108mp.jpg").toStdString();
    if (!InChild([&] { return WritePhoto(photo24, {6000, 4000}) && WritePhoto(photo108, {12000, 9000}) ? 0 : 1; })) {
        std::printf("bench_qt_pictures: could not write the photos\n");
        return 1;
    }

    std::printf("Photos (JPEG, quality 85, photo-like detail)\n");
    // The 108 MP load in a child of its own: nothing else has grown its memory.
    InChild([&] {
        const long before = PeakRssMb();
        QElapsedTimer clock;
        const double cpu0 = ThreadCpuMs();
        clock.start();
        const auto loaded = calmora::runtime::LoadPictureFile(photo108, QSize(352, 288));
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        std::printf(
            "  load 108 MP (12000x9000, %.1f MB) for a 352x288 box: %.0f ms, CPU %.0f ms; decoded %dx%d, "
            "shown %dx%d\n",
            FileMb(photo108), ms, ThreadCpuMs() - cpu0, loaded.image.width(), loaded.image.height(),
            loaded.size.width(), loaded.size.height());
        std::printf("    peak resident memory %ld MB (%ld MB before loading)   target < 300 MB, < 1000 ms\n",
                    PeakRssMb(), before);
        return 0;
    });

    calmora::bench::QtBenchWindow window(argc, argv);
    if (!window.available()) {
        std::printf("  show a 24 MP photo: skipped (%s)\n", window.problem().c_str());
        return 0;
    }
    calmora::PictureBox& picture = window.picture();
    // Picture1 paints at once: SetPicture returns with the photo on screen.
    constexpr int kRuns = 7;
    std::vector<double> wall, cpu;
    for (int i = 0; i < kRuns; ++i) {
        picture.SetPicture("");
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        const double cpu0 = ThreadCpuMs();
        clock.start();
        picture.SetPicture(photo24);
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(ThreadCpuMs() - cpu0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    double load[3];
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf(
        "  show 24 MP (6000x4000, %.1f MB) in Picture1: median %.0f ms (%.0f to %.0f), CPU %.0f ms   "
        "target < 150 ms\n",
        FileMb(photo24), wall[kRuns / 2], wall.front(), wall.back(), cpu[kRuns / 2]);
    std::printf("    (load average %.1f on %ld cores while measuring)\n", load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}
