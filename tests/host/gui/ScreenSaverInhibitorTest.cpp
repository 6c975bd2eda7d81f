// Idle held off through the desktop portal, or the screen saver where there is no portal, and given
// back: against stand-in services on a private session bus that log every call.
#include "DesktopTesting.h"
#include "GuiContent.h"
#include "gui/ScreenSaverInhibitor.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QRegularExpression>
#include <QTest>

namespace {

using calmora::host::ScreenSaverInhibitor;
using namespace calmora::testing;

class Inhibitor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DesktopEnvironment::problem().empty()) GTEST_SKIP() << DesktopEnvironment::problem();
    }
    // Waits until the stand-in has logged n calls; returns them.
    static QStringList WaitForCalls(const StandIn& service, int n) {
        (void)QTest::qWaitFor([&] { return service.Calls().size() >= n; }, 5000);
        QTest::qWait(50);  // anything more that should not have come
        return service.Calls();
    }
};

TEST_F(Inhibitor, AsksThePortalForIdleAndClosesItsRequest) {
    StandIn portal("portal");
    ASSERT_TRUE(portal.running());
    ScreenSaverInhibitor inhibitor(QDBusConnection::sessionBus());
    inhibitor.SetWindow(QStringLiteral("x11:2a00005"));
    inhibitor.SetInhibited(true);
    inhibitor.SetInhibited(true);  // once is enough
    QStringList calls = WaitForCalls(portal, 1);
    ASSERT_EQ(calls.size(), 1) << calls.join('\n').toStdString();
    // Flag 8: idle only; the window it is for; a reason to show.
    const QRegularExpression inhibit(QStringLiteral(
        "^Inhibit x11:2a00005 8 A lesson is playing -> (/org/freedesktop/portal/desktop/request/\\S+)$"));
    const auto m = inhibit.match(calls[0]);
    ASSERT_TRUE(m.hasMatch()) << calls[0].toStdString();

    inhibitor.SetInhibited(false);
    calls = WaitForCalls(portal, 2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], QStringLiteral("Close ") + m.captured(1));

    // Again: a request of its own (each handle token differs).
    inhibitor.SetInhibited(true);
    calls = WaitForCalls(portal, 3);
    ASSERT_EQ(calls.size(), 3);
    EXPECT_TRUE(calls[2].startsWith(QStringLiteral("Inhibit "))) << calls[2].toStdString();
    EXPECT_NE(inhibit.match(calls[2]).captured(1), m.captured(1));
}

TEST_F(Inhibitor, FallsBackToTheScreenSaverWithoutAPortal) {
    StandIn saver("screensaver");
    ASSERT_TRUE(saver.running());
    ScreenSaverInhibitor inhibitor(QDBusConnection::sessionBus());
    inhibitor.SetInhibited(true);
    QStringList calls = WaitForCalls(saver, 1);
    ASSERT_EQ(calls, QStringList{QStringLiteral("Inhibit calmora A lesson is playing -> 42")});
    inhibitor.SetInhibited(false);
    calls = WaitForCalls(saver, 2);
    EXPECT_EQ(calls.value(1), QStringLiteral("UnInhibit 42"));
}

TEST_F(Inhibitor, AReleaseWhileTheRequestIsUnderWayGivesItBackOnceGranted) {
    StandIn saver("screensaver");
    ASSERT_TRUE(saver.running());
    {
        ScreenSaverInhibitor inhibitor(QDBusConnection::sessionBus());
        inhibitor.SetInhibited(true);
        inhibitor.SetInhibited(false);  // before any reply
        const QStringList calls = WaitForCalls(saver, 2);
        EXPECT_EQ(calls, (QStringList{QStringLiteral("Inhibit calmora A lesson is playing -> 42"),
                                      QStringLiteral("UnInhibit 42")}));
    }
    // Destroyed while inhibiting (the window closing as a lesson plays): given back too.
    {
        ScreenSaverInhibitor inhibitor(QDBusConnection::sessionBus());
        inhibitor.SetInhibited(true);
        WaitForCalls(saver, 3);
    }
    const QStringList calls = WaitForCalls(saver, 4);
    EXPECT_EQ(calls.value(3), QStringLiteral("UnInhibit 43"));
}

TEST_F(Inhibitor, WithNobodyToAskNothingHappens) {
    ScreenSaverInhibitor inhibitor(QDBusConnection::sessionBus());
    inhibitor.SetInhibited(true);
    QTest::qWait(200);
    inhibitor.SetInhibited(false);
    EXPECT_FALSE(inhibitor.inhibited());
}

// The window holds the screen from its first asana to the lesson's end, also from one asana to the
// next (no release and new request in between), and gives it back at the end.
TEST_F(Inhibitor, TheWindowHoldsTheScreenForTheWholeLesson) {
    ForgetWindowSettings();
    StandIn saver("screensaver");
    ASSERT_TRUE(saver.running());
    const int status = RunDesktopWindow({kVideoAsana, kPhotoAsana}, [] {});
    EXPECT_EQ(status, 0) << "the lesson did not play to its end";
    const QStringList calls = WaitForCalls(saver, 2);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("Inhibit calmora A lesson is playing -> 42"),
                                  QStringLiteral("UnInhibit 42")}));
}

}  // namespace
