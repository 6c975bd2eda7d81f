// The window's keys wherever the focus is, what it remembers between runs, a quit asked for while a
// box is open, and catalogue problems told in full.
#include "DesktopTesting.h"
#include "GuiContent.h"
#include "GuiProbe.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QtGui/qguiapplication_platform.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace calmora::testing;

// Each window test is skipped when the desktop environment reports a problem, and the stored
// window settings are forgotten first so that no earlier run's asana, geometry or full screen
// leaks in.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DesktopEnvironment::problem().empty()) GTEST_SKIP() << DesktopEnvironment::problem();
        ForgetWindowSettings();
    }
};

// "button" means the visible tool button whose default action is named "stop"; any other name is
// looked up directly as a widget.
QWidget* Focusable(const QString& what) {
    QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
    if (what == QLatin1String("button"))
        for (auto* b : window->findChildren<QToolButton*>())
            if (b->defaultAction() && b->defaultAction()->objectName() == QLatin1String("stop") && b->isVisible())
                return b;
    return FindWidget(what);
}

TEST_F(Window, KeysWorkWithTheFocusOnTheVideoTheListAndTheButtons) {
    struct Step {
        // The probe waits until the status line begins with this text before sending the key.
        const char* waitFor;  // start of the status line
        Qt::Key key;
    };
    // Pause, resume, next asana, previous, stop, play; the first cue lasts long enough for all of it.
    const Step keys[] = {{"Quadrants \u2014 playing", Qt::Key_Space},  {"Quadrants \u2014 paused", Qt::Key_Space},
                         {"Quadrants \u2014 playing", Qt::Key_N},      {"Sunset \u2014 playing", Qt::Key_B},
                         {"Quadrants \u2014 playing", Qt::Key_S},      {"Quadrants \u2014 stopped", Qt::Key_P},
                         {"Quadrants \u2014 playing", Qt::Key_unknown}};
    // The whole key sequence is run once per focus target, each time in a new desktop window run.
    for (const char* target : {"Picture1", "lesson", "button"}) {
        SCOPED_TRACE(target);
        // next indexes the keys still to send; settle counts consecutive probes that have seen the
        // awaited status.
        std::size_t next = 0;
        int settle = 0;
        QString focused;
        RunDesktopWindow(
            {kVideoAsana, kPhotoAsana},
            [&] {
                QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
                if (!window || next >= std::size(keys)) return;
                if (!window->isActiveWindow()) {
                    window->activateWindow();  // no window manager under Xvfb
                    return;
                }
                // Resetting settle here makes the 15 probes consecutive, so a status that has only
                // flickered by does not count.
                if (!StatusLine().startsWith(QString::fromUtf8(keys[next].waitFor))) {
                    settle = 0;
                    return;
                }
                if (++settle < 15) return;  // the call that started the asana has returned
                settle = 0;
                // Key_unknown marks the last step: once its status has been reached and has
                // settled, the window is closed instead of sent a key.
                if (keys[next].key == Qt::Key_unknown) {
                    ++next;
                    window->close();
                    return;
                }
                // The focus is set again before every key, because the previous key may have moved
                // it.
                QWidget* widget = Focusable(QString::fromLatin1(target));
                ASSERT_NE(widget, nullptr);
                widget->setFocus();
                // The focused widget's name is kept only for the failure message, since setFocus
                // may leave the focus somewhere other than the widget asked for.
                focused = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
                QTest::keyClick(QApplication::focusWidget(), keys[next].key);
                ++next;
            },
            30, true, DesktopEnvironment::longResources().string());
        // next stops at the number of keys, so std::min keeps the index in range when every key
        // was sent.
        EXPECT_EQ(next, std::size(keys)) << "stuck waiting for \"" << keys[std::min(next, std::size(keys) - 1)].waitFor
                                         << "\" (focus on " << focused.toStdString() << ")";
    }
}

TEST_F(Window, RemembersTheAsanaTheGeometryAndTheFullScreen) {
    // Read with the same organisation and application names that the window uses to store its
    // state.
    QSettings settings(QStringLiteral("Calmora"), QStringLiteral("calmora"));
    const QRect placed(120, 90, 1000, 640);
    QRect before;
    int phase = 0, settle = 0;
    RunDesktopWindow(
        {kVideoAsana, kPhotoAsana},
        [&] {
            QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
            if (!window) return;
            if (!window->isActiveWindow()) {
                window->activateWindow();
                return;
            }
            // Phases 0 and 1 wait for the first asana to be playing; from phase 2 on, the probe
            // only waits for the settle count.
            if (!StatusLine().startsWith(QStringLiteral("Quadrants \u2014 playing")) && phase < 2) return;
            if (++settle < 15) return;
            settle = 0;
            // Place the window, record its geometry and go to the second asana, switch to full
            // screen with F, then close.
            switch (phase++) {
            case 0: window->setGeometry(placed); break;
            case 1:
                before = window->geometry();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_N);  // the second asana
                break;
            case 2: QTest::keyClick(QApplication::focusWidget(), Qt::Key_F); break;
            case 3: window->close(); break;
            }
        },
        30, true, DesktopEnvironment::longResources().string());
    // Phase 4 means all four steps ran before the run ended.
    ASSERT_EQ(phase, 4);
    EXPECT_EQ(before, placed);
    settings.sync();
    // The stored asana must be the second one, chosen with N before the window closed.
    EXPECT_EQ(settings.value(QStringLiteral("asana")).toString(), QString::fromLatin1(kPhotoAsana));
    EXPECT_TRUE(settings.value(QStringLiteral("fullscreen")).toBool());

    // Started again without a folder: the folder, the asana chosen, full screen; leaving it gives the
    // window its place from before.
    QString chosen;
    bool fullAtStart = false;
    QRect after;
    phase = settle = 0;
    // The second run is given no asanas and passes false, so the asana and full screen come only
    // from the stored settings.
    RunDesktopWindow(
        {},
        [&] {
            QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
            // After Escape (phase 1), probes that find the window but not viewCue count up to 15;
            // then the geometry is taken and the window is closed.
            if (!window || !FindWidget(QStringLiteral("viewCue"))) {
                if (window && phase == 1 && ++settle > 15) {
                    after = window->geometry();
                    window->close();
                }
                return;
            }
            if (!window->isActiveWindow()) {
                window->activateWindow();
                return;
            }
            // Only the first settled probe of phase 0 inspects the window; later ones return at
            // once.
            if (++settle < 15 || phase > 0) return;
            // Full screen is judged by whether the window's geometry equals its screen's geometry.
            fullAtStart = window->geometry() == window->screen()->geometry();
            auto* list = window->findChild<QTreeWidget*>(QStringLiteral("lesson"));
            // The chosen asana is column 0 of the lesson list's current item, or empty when there
            // is no list or no current item.
            chosen = list && list->currentItem() ? list->currentItem()->text(0) : QString();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            phase = 1;
            settle = 0;
        },
        30, false);
    EXPECT_TRUE(fullAtStart);
    EXPECT_EQ(chosen, QString::fromLatin1(kPhotoAsana));
    EXPECT_EQ(after, placed);
    settings.sync();
    EXPECT_FALSE(settings.value(QStringLiteral("fullscreen")).toBool());
}

// The window manager's close button: WM_DELETE_WINDOW sent to the window.
void SendCloseRequest(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    // Interns an atom by name; only_if_exists is 0, so the atom is created if it is absent, and
    // the reply is freed once the atom has been read.
    auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 means the payload is read as data32, which holds the protocol atom and a
    // timestamp.
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With propagate 0 and an empty event mask, the event goes to the client that created the
    // window; the flush sends it now, since no reply is awaited.
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

TEST_F(Window, AQuitAskedForWhileABoxIsOpenHappensOnceTheBoxCloses) {
    // A missing video brings up the media error boxes, one after the other.
    const fs::path broken = DesktopEnvironment::root() / "no-video";
    // Starts from a fresh copy of the resources with the video file removed, so the first asana
    // fails to open its media.
    fs::remove_all(broken);
    fs::copy(DesktopEnvironment::resources(), broken, fs::copy_options::recursive);
    fs::remove(broken / "video" / "quadrants.mpg");

    for (const char* how : {"Ctrl+Q", "close button"}) {
        SCOPED_TRACE(how);
        // Distinct boxes seen during the run; one entry means no further box appeared after the
        // quit request.
        std::set<QWidget*> boxes;
        int probes = 0;
        bool asked = false, stayed = false;
        QElapsedTimer sinceClosed;
        const int status = RunDesktopWindow(
            {kVideoAsana, kPhotoAsana},
            [&] {
                // The probe does nothing unless a visible message box is the active modal widget.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) return;
                boxes.insert(box);
                // Ten probes with the box up pass before the request is sent, and ten more
                // afterwards before OK is clicked.
                if (++probes < 10) return;
                if (!asked) {
                    if (std::strcmp(how, "Ctrl+Q") == 0)
                        QTest::keyClick(box, Qt::Key_Q, Qt::ControlModifier);
                    else
                        SendCloseRequest(*FindWidget(QStringLiteral("CalmoraWindow")));
                    asked = true;
                    probes = 0;
                    return;
                }
                stayed = true;  // the box is still up after the request
                // The timer starts as OK is clicked, so its elapsed time at the end covers how
                // long the window stayed after the box closed.
                sinceClosed.start();
                box->button(QMessageBox::Ok)->click();
            },
            20, true, broken.string());
        EXPECT_TRUE(asked);
        EXPECT_TRUE(stayed) << "the request closed the box itself";
        EXPECT_EQ(boxes.size(), 1u) << "the lesson went on after the box";
        EXPECT_EQ(status, 3);
        // The window must be gone within 5000 ms of the box closing.
        EXPECT_LT(sinceClosed.elapsed(), 5000) << "the window stayed after the box closed";
    }
}

TEST_F(Window, EachCatalogueProblemIsToldInFull) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& catalogue)> make;
        const char* words;
    };
    // File descriptor of the lock taken by the "held" case, or -1 when no case holds one.
    int held = -1;
    const Case cases[] = {
        {"missing", [](const fs::path& c) { fs::remove(c); }, "the file is missing."},
        {"not a catalogue", [](const fs::path& c) { std::ofstream(c) << "Tadasana\nTrikonasana\n"; },
         "the file is not a catalogue."},
        {"damaged",
         [](const fs::path& c) {
             fs::resize_file(c, 100);  // the SQLite header, nothing after
         },
         "the file is damaged."},
        {"wrong password",
         [](const fs::path& c) {
             const fs::path manifest = DesktopEnvironment::resources() / "manifest.json";
             fs::remove(c);
             // Builds a real catalogue with a different password using the calmora-catalogue tool
             // from CALMORA_BIN. The ASSERT ends only this lambda if the build fails.
             const std::string cmd = std::string(std::getenv("CALMORA_BIN")) + "/calmora-catalogue build '" +
                                     manifest.string() + "' '" + c.string() + "' --password other >/dev/null 2>&1";
             ASSERT_EQ(std::system(cmd.c_str()), 0);
         },
         "the password is wrong"},
        {"held by another program",
         [&](const fs::path& c) {
             // The exclusive flock is kept on this descriptor for the whole run and is released
             // after it.
             held = ::open(c.c_str(), O_RDONLY | O_CLOEXEC);
             ::flock(held, LOCK_EX);
         },
         "another program holds it open"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from a fresh copy of the resources, so one case's damage does not reach
        // the next.
        const fs::path folder = DesktopEnvironment::root() / "problem";
        fs::remove_all(folder);
        fs::copy(DesktopEnvironment::resources(), folder, fs::copy_options::recursive);
        std::ofstream(folder / "lesson.txt") << kVideoAsana << "\n";  // the window does not need the catalogue
        // The case damages, replaces, removes or locks the catalogue file named REZozi.mdb.
        k.make(folder / "video" / "REZozi.mdb");
        QString banner, status;
        int probes = 0;
        RunDesktopWindow(
            {},
            [&] {
                // Any modal box is dismissed with OK, so that the window goes on to show its
                // problem banner.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    box->button(QMessageBox::Ok)->click();
                    return;
                }
                QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
                // Twenty probes pass after the window appears, and the banner is read once; after
                // that a non-null banner stops further reads.
                if (!window || ++probes < 20 || !banner.isNull()) return;
                auto* label = qobject_cast<QLabel*>(FindWidget(QStringLiteral("problem")));
                // A missing label gives an empty but non-null string, so the banner is still
                // counted as read and the window is closed.
                banner = label ? label->text() : QStringLiteral("");
                status = StatusLine();
                if (label)
                    GrabScreen(*window).save(
                        QString::fromStdString((DesktopEnvironment::shots() / "gui-catalogue-problem.png").string()));
                window->close();
            },
            20, true, folder.string());
        // The lock is released only after the run, and the descriptor is reset so later cases do
        // not close it again.
        if (held >= 0) ::close(held);
        held = -1;
        EXPECT_TRUE(banner.contains(QString::fromLatin1(k.words))) << banner.toStdString();
        // The banner must also name the full path of the catalogue file.
        EXPECT_TRUE(banner.contains(QString::fromStdString((folder / "video" / "REZozi.mdb").string())))
            << banner.toStdString();
        // The status line must have moved on from "Ready" even though the catalogue could not be
        // used.
        EXPECT_NE(status, QStringLiteral("Ready"));
    }
}

}  // namespace
