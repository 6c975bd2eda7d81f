#include <calmora/Runtime.h>

#include "common/ErrorNumbers.h"
#include "runtime/QuietTicks.h"
#include "runtime/headless/HeadlessRuntime.h"
#include "runtime/headless/HeadlessVideoOutput.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace calmora;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<HeadlessRuntime> Virtual() { return CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Virtual); }

TEST(HeadlessTimers, OneMillisecondTimerTicksOncePerMillisecond) {
    auto rt = Virtual();
    std::vector<std::int64_t> at;
    auto t = rt->CreateTimer("Timer1", 1, false, [&] { at.push_back(rt->clock().nowMs()); });
    rt->Advance(5);
    EXPECT_TRUE(at.empty()) << "a disabled timer does not tick";
    t->SetEnabled(true);  // at t = 5: ticks at 6, 7, ...
    rt->Advance(1000);
    ASSERT_EQ(at.size(), 1000u);
    EXPECT_EQ(at.front(), 6);
    EXPECT_EQ(at.back(), 1005);
}

TEST(HeadlessTimers, EnablingAnEnabledTimerKeepsItsPhaseAndIntervalChangesRestartIt) {
    auto rt = Virtual();
    std::vector<std::int64_t> at;
    auto t = rt->CreateTimer("T", 10, true, [&] { at.push_back(rt->clock().nowMs()); });
    rt->Advance(15);
    t->SetEnabled(true);  // no restart: next tick still at 20
    rt->Advance(10);
    EXPECT_EQ(at, (std::vector<std::int64_t>{10, 20}));
    t->SetInterval(7);  // at 25: restart, next at 32
    rt->Advance(10);
    EXPECT_EQ(at.back(), 32);
    t->SetEnabled(false);
    rt->Advance(3);       // 38
    t->SetEnabled(true);  // restart: 45
    rt->Advance(7);
    EXPECT_EQ(at.back(), 45);
}

TEST(HeadlessTimers, EqualDeadlinesRunInCreationOrderAndHostEventsFirst) {
    auto rt = Virtual();
    std::vector<std::string> order;
    auto t1 = rt->CreateTimer("Timer1", 10, true, [&] { order.push_back("Timer1"); });
    auto t2 = rt->CreateTimer("Timer2", 5, true, [&] { order.push_back("Timer2"); });
    rt->Post(10, [&] { order.push_back("host"); });
    rt->Advance(10);
    EXPECT_EQ(order, (std::vector<std::string>{"Timer2", "host", "Timer1", "Timer2"}));
}

TEST(HeadlessTimers, DoEventsRunsEachDueTimerOnce) {
    auto rt = Virtual();
    int ticks1 = 0, ticks2 = 0;
    std::unique_ptr<Timer> t2;
    auto t1 = rt->CreateTimer("Timer1", 1, true, [&] {
        ++ticks1;
        // Inside a tick: processing pending events runs the other due timer, not this one again.
        rt->DoEvents();
    });
    t2 = rt->CreateTimer("Timer2", 1, true, [&] { ++ticks2; });
    rt->Advance(1);
    EXPECT_EQ(ticks1, 1);
    EXPECT_EQ(ticks2, 1);
}

TEST(HeadlessTimers, ATickWaitingFurtherDownTheStackIsNotReentered) {
    auto rt = Virtual();
    int entered = 0, nested = 0;
    std::unique_ptr<Timer> t;
    t = rt->CreateTimer("Timer1", 1, true, [&] {
        ++entered;
        if (entered == 1) {
            // A modal report: time passes while it shows and the loop keeps dispatching.
            rt->SetMsgBoxHook([&](std::string_view, std::string_view) {
                rt->Advance(3);
                nested = entered;
            });
            rt->MsgBox("busy");
            rt->SetMsgBoxHook(nullptr);
        }
    });
    rt->Advance(1);
    EXPECT_EQ(nested, 1) << "ticks due while the first one waits are skipped";
    rt->Advance(1);
    EXPECT_EQ(entered, 2);
    ASSERT_EQ(runtime::MessageBoxes(*rt).size(), 1u);
    EXPECT_EQ(runtime::MessageBoxes(*rt)[0].prompt, "busy");
}

TEST(HeadlessTimers, AnErrorEscapingATickIsCaughtAndReported) {
    auto rt = Virtual();
    std::string reported;
    rt->SetTickErrorHandler([&](std::string_view timer, std::string_view what) {
        reported = std::string(timer) + ": " + std::string(what);
    });
    int ticks = 0;
    auto t = rt->CreateTimer("Timer2", 10, true, [&] {
        ++ticks;
        throw RuntimeError(3021, "No current record.");
    });
    rt->Advance(30);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(reported, "Timer2: No current record.");
}

TEST(HeadlessTimers, ATimerDestroyedInItsOwnTickStopsCleanly) {
    auto rt = Virtual();
    int ticks = 0;
    std::unique_ptr<Timer> t;
    t = rt->CreateTimer("Timer1", 1, true, [&] {
        ++ticks;
        t.reset();
    });
    rt->Advance(10);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(rt->NextDeadline(), -1);
}

// A tick declares its timer quiet until a moment: the ticks before it are left out, the first one at
// or after it runs on the timer's phase; a host event or another timer's tick ends the quiet, and the
// timer goes on from its next deadline in creation order, as if it had ticked all along. Without
// as-if polling (the virtual clock's default) nothing is left out.
TEST(HeadlessTimers, AQuietTimerLeavesOutItsTicksUntilTheChangeOrAnythingElseRuns) {
    for (const bool asIf : {false, true}) {
        SCOPED_TRACE(asIf ? "as-if" : "every tick");
        auto rt = Virtual();
        calmora::runtime::SetAsIfPolling(*rt, asIf);
        auto& quiet = dynamic_cast<calmora::runtime::QuietTicks&>(*rt);
        std::vector<std::string> ticks;
        std::int64_t changeAt = -1;
        std::unique_ptr<Timer> poll, other;
        poll = rt->CreateTimer("Poll", 2, true, [&] {  // phase: even milliseconds
            ticks.push_back("poll " + std::to_string(rt->clock().nowMs()));
            if (changeAt >= 0) quiet.QuietUntil(*poll, changeAt, -1);
        });
        other = rt->CreateTimer("Other", 24, false,
                                [&] { ticks.push_back("other " + std::to_string(rt->clock().nowMs())); });
        changeAt = 11;  // the first tick at or after it: 12
        rt->Advance(2);
        changeAt = -1;
        rt->Advance(10);
        EXPECT_EQ(ticks.back(), "poll 12");
        EXPECT_EQ(ticks.size(), asIf ? 2u : 6u);

        ticks.clear();
        changeAt = 1000;
        rt->Advance(2);  // 14: quiet until 1000
        changeAt = -1;
        rt->Post(21, [&] { ticks.push_back("host 21"); });  // ends it: next tick at 22
        rt->Advance(10);                                    // 24
        EXPECT_EQ(ticks.back(), "poll 24");
        EXPECT_EQ(ticks[asIf ? 1 : 4], "host 21");

        ticks.clear();
        changeAt = 1000;
        rt->Advance(2);  // 26: quiet
        changeAt = -1;
        other->SetEnabled(true);  // ticks at 50, where Poll, created first, ticks before it
        rt->Advance(26);          // 52
        const std::vector<std::string> tail(ticks.end() - 3, ticks.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"poll 50", "other 50", "poll 52"}));
        EXPECT_EQ(ticks.size(), asIf ? 4u : 15u);  // 26, 50, 50, 52
    }
}

// On the real clock a timer may wait for a notice on a descriptor. The notice wakes it, at the next
// millisecond at the earliest (a tick every millisecond had asked in the one it came in); a loop of
// the host's own that cannot wait on the descriptor is told the timer's next deadline and polls, and
// RunDue finds the notice.
TEST(HeadlessTimers, AQuietTimerOnTheRealClockWakesAfterTheMillisecondOfTheNotice) {
    for (const bool ownLoop : {false, true}) {
        SCOPED_TRACE(ownLoop ? "the host's own loop" : "RunUntil");
        auto rt = CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Real);
        auto& quiet = dynamic_cast<calmora::runtime::QuietTicks&>(*rt);
        const int news = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(news, 0);
        std::vector<std::int64_t> ticks;
        std::unique_ptr<Timer> poll;
        poll = rt->CreateTimer("Timer1", 1, true, [&] {
            ticks.push_back(rt->clock().nowMs());
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(news, &count, sizeof count);
            if (ticks.size() == 1) quiet.QuietUntil(*poll, -1, news);
        });
        std::atomic<std::int64_t> notified{-1};
        std::thread media([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            notified = rt->clock().nowMs();
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(news, &one, sizeof one);
        });
        const std::int64_t giveUp = rt->clock().nowMs() + 2000;
        auto done = [&] { return ticks.size() >= 2 || rt->clock().nowMs() > giveUp; };
        if (ownLoop) {
            while (!done()) {
                const std::int64_t due = rt->NextDeadline();
                ASSERT_GE(due, 0);
                EXPECT_LE(due, rt->clock().nowMs() + 1) << "polled every millisecond";
                if (due > rt->clock().nowMs()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                rt->RunDue();
            }
        } else {
            rt->RunUntil(done);
        }
        media.join();
        ASSERT_EQ(ticks.size(), 2u);
        EXPECT_GT(ticks[1], notified.load());
        poll.reset();
        ::close(news);
    }
}

// A host's input told by a descriptor wakes the real clock's loop at once, however long it may sleep,
// and its handler runs while there is something to read. At the end of the input the handler says so
// and is not called again, though the descriptor stays readable.
TEST(HeadlessRuntime, AWatchedInputWakesTheLoopAndIsLeftAtItsEnd) {
    auto rt = CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Real);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string read;
    int calls = 0, afterEnd = 0;
    bool ended = false;
    WatchInput(*rt, fds[0], [&] {
        ++calls;
        if (ended) ++afterEnd;
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) read.append(buf, static_cast<std::size_t>(n));
        ended = n == 0;
        return !ended;
    });
    std::thread host([&] {
        for (const char* key : {"p", "r"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            [[maybe_unused]] ssize_t n = ::write(fds[1], key, 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::close(fds[1]);
    });
    const auto started = std::chrono::steady_clock::now();
    rt->RunUntil([&] { return ended; }, 60'000);
    const auto took = std::chrono::steady_clock::now() - started;
    host.join();
    EXPECT_EQ(read, "pr");
    EXPECT_LT(took, std::chrono::seconds(30)) << "the input woke the loop, not the end of its sleep";
    // Passes after the end: the handler is no longer called.
    for (int pass = 0; pass < 3; ++pass) rt->RunDue();
    EXPECT_EQ(afterEnd, 0);
    EXPECT_GE(calls, 2);
    ::close(fds[0]);
}

TEST(HeadlessTimers, RunUntilOnTheVirtualClockJumpsBetweenDeadlines) {
    auto rt = Virtual();
    int ticks = 0;
    auto t = rt->CreateTimer("Timer2", 200, true, [&] { ++ticks; });
    rt->RunUntil([&] { return ticks == 3; });
    EXPECT_EQ(rt->clock().nowMs(), 600);
    t->SetEnabled(false);
    rt->RunUntil([] { return false; });  // nothing scheduled: returns instead of spinning
    EXPECT_EQ(rt->clock().nowMs(), 600);
}

class HeadlessPictures : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("calmora-pic-" + std::to_string(::getpid()));
        fs::create_directories(dir / "Video");
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(QColor(200, 30, 40));
        ASSERT_TRUE(img.save(QString::fromStdString((dir / "Video" / "Pose1.PNG").string())));
        std::ofstream(dir / "Video" / "notes.jpg") << "not a picture";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(HeadlessPictures, LoadsThroughTheResolverAndKeepsThePictureOnFailure) {
    auto rt = Virtual();
    auto box = rt->CreatePictureBox("Picture1", {0, 0, 352, 288});
    // Backslashes and another letter case, as content made on a case-insensitive file system.
    box->SetPicture(dir.string() + "\\video\\pose1.png");
    EXPECT_EQ(box->Picture(), (dir / "Video" / "Pose1.PNG").string());

    struct Case {
        std::string file;
        int number;
    } cases[] = {{dir.string() + "\\video\\missing.png", 53},
                 {dir.string() + "\\video\\notes.jpg", 481},
                 {dir.string() + "\\video", 53}};
    for (const auto& c : cases) {
        try {
            box->SetPicture(c.file);
            ADD_FAILURE() << c.file << " loaded";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), c.number) << c.file;
        }
        EXPECT_EQ(box->Picture(), (dir / "Video" / "Pose1.PNG").string()) << "kept after " << c.file;
    }
    box->SetPicture("");
    EXPECT_EQ(box->Picture(), "");
}

TEST(HeadlessRuntime, AppPathIsTheRealFolderOfTheRunningBinary) {
    auto rt = Virtual();
    const std::string path = rt->AppPath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.back(), '/');
    EXPECT_TRUE(fs::exists(fs::path(path) / "test_runtime_headless"));
    rt->SetAppPath("/opt/calmora");
    EXPECT_EQ(rt->AppPath(), "/opt/calmora");
}

// Each box has a handle and a video output behind it; the output keeps the last frame as it came
// (I420 here) and converts it only when read.
TEST(HeadlessVideo, EachBoxHasAHandleWhoseOutputKeepsTheLastFrame) {
    auto rt = Virtual();
    auto picture1 = rt->CreatePictureBox("Picture1", {0, 0, 352, 288});
    auto picture2 = rt->CreatePictureBox("Picture2", {0, 287, 352, 1});
    const std::int64_t h1 = picture1->hWnd();
    EXPECT_NE(h1, 0);
    EXPECT_NE(picture2->hWnd(), h1);
    EXPECT_EQ(h1, 1) << "numbered in the order the boxes are made, the same on every run";
    EXPECT_EQ(rt->VideoOutputFor(h1 + 1000), nullptr);
    auto output = rt->VideoOutputFor(h1);
    ASSERT_NE(output, nullptr);
    EXPECT_NE(output, rt->VideoOutputFor(picture2->hWnd()));
    auto* headless = dynamic_cast<runtime::HeadlessVideoOutput*>(output.get());
    ASSERT_NE(headless, nullptr);
    EXPECT_EQ(output->PreferredFormat(), VideoFrame::Format::I420);
    EXPECT_TRUE(headless->LastFrame().isNull());

    // A 4x2 I420 frame: white left half, black right half (video range), grey chroma.
    struct Planes {
        std::uint8_t y[8] = {235, 235, 16, 16, 235, 235, 16, 16};
        std::uint8_t u[2] = {128, 128};
        std::uint8_t v[2] = {128, 128};
    };
    auto planes = std::make_shared<Planes>();
    std::weak_ptr<Planes> alive = planes;
    VideoFrame frame;
    frame.format = VideoFrame::Format::I420;
    frame.width = 4;
    frame.height = 2;
    frame.planes[0] = planes->y;
    frame.planes[1] = planes->u;
    frame.planes[2] = planes->v;
    frame.strides[0] = 4;
    frame.strides[1] = frame.strides[2] = 2;
    frame.pixels = std::move(planes);
    output->Show(frame);
    output->Show(std::move(frame));
    EXPECT_EQ(headless->FramesShown(), 2);
    const QImage last = headless->LastFrame();
    ASSERT_EQ(last.size(), QSize(4, 2));
    EXPECT_EQ(last.pixelColor(0, 1), QColor(255, 255, 255));
    EXPECT_EQ(last.pixelColor(3, 0), QColor(0, 0, 0));
    EXPECT_FALSE(alive.expired()) << "the output holds the frame's pixels";

    output->Clear();
    EXPECT_TRUE(headless->LastFrame().isNull());
    EXPECT_TRUE(alive.expired()) << "and lets them go when the video closes";
    EXPECT_EQ(headless->FramesShown(), 2);

    picture1.reset();
    EXPECT_EQ(rt->VideoOutputFor(h1), nullptr) << "a box that is gone has no output";
}

}  // namespace
