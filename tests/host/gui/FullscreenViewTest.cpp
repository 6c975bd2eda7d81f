// The lesson view on a 1920x1080 screen: F, F11 and a double-click on the video toggle it, Esc leaves;
// the window then covers the screen, and the cue's text is large enough to read from the mat (its
// capital letters measured on a screenshot); the transport shows on a mouse move and hides again.
#include "DesktopTesting.h"
#include "GuiContent.h"
#include "GuiProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <optional>

namespace {

using namespace calmora::testing;

// The height in pixels of the first letter of light text on a dark background: the ink of the
// leftmost run of columns that hold any.
int FirstLetterHeight(const QImage& text) {
    auto ink = [&](int x, int y) { return qGray(text.pixel(x, y)) > 128; };
    int top = text.height(), bottom = -1;
    bool inLetter = false;
    for (int x = 0; x < text.width(); ++x) {
        bool any = false;
        for (int y = 0; y < text.height(); ++y)
            if (ink(x, y)) {
                any = true;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (any) inLetter = true;
        if (inLetter && !any) break;
    }
    return bottom < 0 ? 0 : bottom - top + 1;
}

TEST(FullscreenView, EachKeyTogglesItAndTheCueIsReadableFromTheMat) {
    if (!DesktopEnvironment::problem().empty()) GTEST_SKIP() << DesktopEnvironment::problem();
    ForgetWindowSettings();
    enum class Input { F, F11, Escape, DoubleClick, None };
    struct Step {
        Input input;
        bool fullscreenAfter;
    };
    const Step steps[] = {{Input::F, true},           {Input::F, false},           {Input::F11, true},
                          {Input::F11, false},        {Input::F11, true},          {Input::Escape, false},
                          {Input::DoubleClick, true}, {Input::DoubleClick, false}, {Input::F, true}};
    struct Seen {
        bool covered;  // the window has the screen's geometry
        bool lines;    // the view's lines are shown, the list is not
    };
    std::vector<Seen> seen;
    std::size_t next = 0;
    bool paused = false, measured = false;
    int settle = 0;
    QImage screenShot, cueShot;
    QString cueText;
    QRect screen;
    int transportPhase = 0;  // 0: not yet, 1: pointer moved, 2: seen, 3: hidden again
    QElapsedTimer shownFor;

    const int status = RunDesktopWindow(
        {kVideoAsana},
        [&] {
            QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
            if (!window) return;
            if (!window->isActiveWindow()) {
                window->activateWindow();  // no window manager under Xvfb
                return;
            }
            screen = window->screen()->geometry();
            if (!paused) {  // hold the first cue on screen for the whole test
                if (!StatusLine().startsWith(QStringLiteral("Quadrants \u2014 playing \u00b7 cue 1"))) return;
                if (++settle < 20) return;  // the start call has returned
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
                paused = true;
                settle = 0;
                return;
            }
            if (++settle < 30) return;  // the window settles in its new state
            if (next > 0 && seen.size() < next) {
                const bool lines = FindWidget(QStringLiteral("viewCue")) && !FindWidget(QStringLiteral("lesson"));
                seen.push_back({window->geometry() == screen, lines});
            }
            if (next < std::size(steps)) {
                QWidget* picture = FindWidget(QStringLiteral("Picture1"));
                switch (steps[next].input) {
                case Input::F: QTest::keyClick(QApplication::focusWidget(), Qt::Key_F); break;
                case Input::F11: QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11); break;
                case Input::Escape: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); break;
                case Input::DoubleClick: QTest::mouseDClick(picture, Qt::LeftButton); break;
                case Input::None: break;
                }
                ++next;
                settle = 0;
                return;
            }
            if (!measured) {
                auto* cue = qobject_cast<QLabel*>(FindWidget(QStringLiteral("viewCue")));
                if (!cue) return;
                cueText = cue->text();
                screenShot = GrabScreen(screen);
                cueShot = GrabScreen(*cue);
                measured = true;
                return;
            }
            // The transport: shown by a pointer move, hidden again after a few seconds.
            QWidget* transport = window->findChild<QWidget*>(QStringLiteral("viewTransport"));
            switch (transportPhase) {
            case 0:
                QCursor::setPos(screen.center() + QPoint(40, 40));
                transportPhase = 1;
                shownFor.start();
                break;
            case 1:
                if (transport && transport->isVisible()) transportPhase = 2;
                if (shownFor.elapsed() > 2000) window->close();
                break;
            case 2:
                if (transport && !transport->isVisible()) {
                    transportPhase = 3;
                    window->close();
                }
                if (shownFor.elapsed() > 8000) window->close();
                break;
            }
        },
        30, true, DesktopEnvironment::longResources().string());

    ASSERT_EQ(seen.size(), std::size(steps)) << "paused: " << paused;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].covered, steps[i].fullscreenAfter) << "after step " << i;
        EXPECT_EQ(seen[i].lines, steps[i].fullscreenAfter) << "after step " << i;
    }
    EXPECT_EQ(status, 3);

    ASSERT_TRUE(measured);
    screenShot.save(QString::fromStdString((DesktopEnvironment::shots() / "gui-fullscreen.png").string()));
    EXPECT_TRUE(cueText.startsWith(QStringLiteral("Listen to tone_a"))) << cueText.toStdString();
    // Read from 3 m: capitals at least 3 % of the screen's height.
    const int capHeight = FirstLetterHeight(cueShot);
    EXPECT_GE(capHeight, 0.03 * screen.height()) << "the cue's capital L is " << capHeight << " pixels high";
    EXPECT_EQ(screen.height(), 1080) << "the test asks Xvfb for 1920x1080";

    EXPECT_GE(transportPhase, 2) << "a pointer move did not show the transport";
    EXPECT_EQ(transportPhase, 3) << "the transport stayed on screen";
}

}  // namespace
