// The calmora window on one Qt platform, built twice: on Wayland (a headless Weston started here, no
// X server at all) and on X11 (Xvfb). The window draws the video itself, so on both: frames of a video
// asana are painted in Picture1, and at 1920 by 1080 the video and a photo fill the control with their
// aspect kept. Pictures come from the widgets' own painting (a Wayland client cannot read the screen).
// On X11, Space typed through the X server with the pointer over the video pauses it (headless Weston
// has no keyboard, so no window there ever gets key presses). The compositor's picture of the screen is
// kept in the build folder (tests/gui-screenshots/gui-wayland-screen.png).
#include "GuiContent.h"
#include "GuiEnvironment.h"
#include "GuiProbe.h"
#include "WestonDisplay.h"
#include "gui/Gui.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if CALMORA_GUI_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace calmora::testing;

constexpr std::string_view kPlatform = CALMORA_GUI_PLATFORM;  // "wayland" or "xcb"

// A display of its own even under a desktop session, so the screen size is known.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment({.program = "test_gui_platform",
                                                            .scratch = "calmora-gui-" + std::string(kPlatform),
                                                            .platform = std::string(kPlatform),
                                                            .screen = "1920x1080x24",
                                                            .ownDisplay = true,
                                                            .shots = CALMORA_GUI_SHOTS}));

class GuiPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuiEnvironment::problem().empty()) GTEST_SKIP() << GuiEnvironment::problem();
        ASSERT_EQ(QGuiApplication::platformName().toStdString(), kPlatform);
    }

    // Runs the window on the generated content; probe runs every 10 ms inside its event loop.
    static int RunWindow(std::vector<std::string> names, const std::function<void()>& probe) {
        calmora::host::HostOptions options;
        options.resources = GuiEnvironment::resources().string();
        options.asanas = std::move(names);
        options.maxSeconds = 20;
        return RunGuiWindow(std::move(options), probe);
    }

    static qlonglong FramesPainted(const QWidget& picture) { return picture.property("framesPainted").toLongLong(); }
};

TEST_F(GuiPlatform, VideoFramesArePaintedInPicture1) {
    qlonglong painted = 0;
    QImage frame, screen;
    std::vector<std::string> nativeChildren;
    RunWindow({kVideoAsana}, [&] {
        QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
        QWidget* picture = FindWidget(QStringLiteral("Picture1"));
        if (!window || !picture || painted > 0) return;
        if (!StatusLine().startsWith(QStringLiteral("Quadrants \u2014 playing")) || FramesPainted(*picture) < 10)
            return;
        painted = FramesPainted(*picture);
        frame = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // What the compositor itself shows (Wayland only: an X server's screen is the X tests' business).
        if (const WestonDisplay* weston = GuiEnvironment::weston()) {
            const std::string shot = weston->Screenshot(GuiEnvironment::root().string());
            if (!shot.empty()) {
                screen = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
                fs::create_directories(CALMORA_GUI_SHOTS);
                screen.save(QString::fromStdString((fs::path(CALMORA_GUI_SHOTS) / "gui-wayland-screen.png").string()));
            }
        }
        // Only the window itself has a native window: nothing else can take its input or cover it.
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->internalWinId() && w->isVisible()) nativeChildren.push_back(w->objectName().toStdString());
        window->close();
    });
    EXPECT_GE(painted, 10) << "no frames were painted in Picture1 while the video asana played";
    EXPECT_TRUE(ShowsQuadrants(frame)) << "Picture1 did not paint the video's picture";
    EXPECT_TRUE(nativeChildren.empty()) << "a child widget has a native window: " << nativeChildren.front();
    if (kPlatform == "wayland") {
        ASSERT_FALSE(screen.isNull()) << "weston-screenshooter took no picture";
        // Each quadrant of the video (176 x 144 at 1:1) is on the compositor's screen.
        for (const Quadrant& q : VideoQuadrants()) {
            int near = 0;
            for (int y = 0; y < screen.height(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
                for (int x = 0; x < screen.width(); ++x) near += Near(line[x], q.colour, 40);
            }
            EXPECT_GE(near, 176 * 144 * 9 / 10) << "quadrant " << q.colour.name().toStdString() << " on screen";
        }
    }
}

#if CALMORA_GUI_XTEST
// Real input through the X server (XTest), which sends a key to the deepest window under the pointer
// that asks for keys: a video sink's own child window there would take Space from the window.
TEST_F(GuiPlatform, SpaceWithThePointerOverTheVideoPauses) {
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x, &event, &error, &major, &minor)) {
        XCloseDisplay(x);
        GTEST_SKIP() << "the X server has no XTest";
    }
    enum class Step { Playing, Pressed, Done } step = Step::Playing;
    RunWindow({kVideoAsana}, [&] {
        QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
        QWidget* picture = FindWidget(QStringLiteral("Picture1"));
        if (!window || !picture || step == Step::Done) return;
        const QString line = StatusLine();
        if (step == Step::Playing) {
            if (!line.startsWith(QStringLiteral("Quadrants \u2014 playing")) || FramesPainted(*picture) < 3) return;
            if (!window->isActiveWindow()) {
                window->activateWindow();  // no window manager under Xvfb
                return;
            }
            const QPoint middle = picture->mapToGlobal(picture->rect().center());
            XTestFakeMotionEvent(x, -1, middle.x(), middle.y(), CurrentTime);
            const KeyCode space = XKeysymToKeycode(x, XK_space);
            XTestFakeKeyEvent(x, space, True, CurrentTime);
            XTestFakeKeyEvent(x, space, False, CurrentTime);
            XFlush(x);
            step = Step::Pressed;
        } else if (line.startsWith(QStringLiteral("Quadrants \u2014 paused"))) {
            step = Step::Done;
            window->close();
        }
    });
    XCloseDisplay(x);
    ASSERT_NE(step, Step::Playing) << "the video never played";
    EXPECT_EQ(step, Step::Done) << "Space with the pointer over the video did not pause it";
}
#endif

TEST_F(GuiPlatform, AtFullHdTheVideoAndAPhotoFillTheControlAspectKept) {
    // 1080 / 288 = 3.75 limits the scale: Picture1 is 1320 x 1080, centred with 300 pixels either side.
    constexpr double kScale = 3.75;
    const QRect kPicture1(300, 0, 1320, 1080);
    std::optional<QImage> video, photo;
    QRect videoBox, photoBox;
    QColor background;
    RunWindow({kVideoAsana, kPhotoAsana}, [&] {
        QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
        QWidget* surface = FindWidget(QStringLiteral("VideoCntl"));
        QWidget* picture = FindWidget(QStringLiteral("Picture1"));
        if (!window || !surface || !picture) return;
        if (surface->size() != QSize(1920, 1080)) {
            surface->setFixedSize(1920, 1080);  // the window grows around it
            return;
        }
        background = surface->palette().color(QPalette::Window);
        const QString line = StatusLine();
        if (!video && line.startsWith(QStringLiteral("Quadrants \u2014 playing")) &&
            picture->property("framesPainted").toLongLong() > 3) {
            video = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
            videoBox = picture->geometry();
        }
        if (!photo && line.startsWith(QStringLiteral("Sunset \u2014 playing \u00b7 photo 1"))) {
            QImage shot = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (Near(shot.pixel(kPicture1.topLeft() + QPoint(40, 40)), kPhotoColour, 8)) {
                photo = shot;
                photoBox = picture->geometry();
                window->close();
            }
        }
    });
    ASSERT_TRUE(video) << "the video never played at 1920 x 1080";
    EXPECT_EQ(videoBox, kPicture1);
    for (const Quadrant& q : VideoQuadrants()) {
        const QPoint at = kPicture1.topLeft() + (QPointF(q.centre) * kScale).toPoint();
        EXPECT_TRUE(Near(video->pixel(at), q.colour, 70)) << "quadrant at " << at.x() << "," << at.y();
    }
    // The frame reaches the box's edges (just inside them: the quadrants' colours), and not beyond.
    for (QPoint at : {kPicture1.topLeft() + QPoint(4, 4), kPicture1.bottomRight() - QPoint(4, 4)})
        EXPECT_FALSE(Near(video->pixel(at), background, 8)) << "background inside the video at " << at.x();
    for (QPoint at : {QPoint(150, 540), QPoint(1770, 540)})
        EXPECT_TRUE(Near(video->pixel(at), background, 8)) << "no background in the margin at " << at.x();

    ASSERT_TRUE(photo) << "the photo never showed at 1920 x 1080";
    EXPECT_EQ(photoBox, kPicture1);
    // 240 x 160 at 3.75: 900 x 600 from the box's top-left corner, its square in the middle.
    const QPoint o = kPicture1.topLeft();
    struct Expect {
        QPoint at;
        QColor colour;
        const char* what;
    };
    for (const Expect& e : {Expect{o + QPoint(20, 20), kPhotoColour, "photo"},
                            Expect{o + (QPointF(kPhotoSquareCentre) * kScale).toPoint(), kPhotoSquareColour, "square"},
                            Expect{o + QPoint(890, 590), kPhotoColour, "photo's far corner"},
                            Expect{o + QPoint(915, 300), background, "right of the photo"},
                            Expect{o + QPoint(450, 615), background, "below the photo"}})
        EXPECT_TRUE(Near(photo->pixel(e.at), e.colour, 8)) << e.what << " at " << e.at.x() << "," << e.at.y();
}

}  // namespace
