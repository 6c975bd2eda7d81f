// The window as a media player on a private session bus, driven with gdbus as a desktop's media
// controls would: Pause pauses the control and PlaybackStatus follows, with PropertiesChanged; the
// metadata names the asana and its cue; the screen saver is held off only while an asana plays.
#include "DesktopTesting.h"
#include "GuiContent.h"
#include "GuiProbe.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QWidget>

#include <memory>
#include <optional>

namespace {

using namespace calmora::testing;

const QString kName = QStringLiteral("org.mpris.MediaPlayer2.calmora");

QStringList Call(const QString& method, const QStringList& args = {}) {
    return QStringList{QStringLiteral("call"),          QStringLiteral("--session"),
                       QStringLiteral("--dest"),        kName,
                       QStringLiteral("--object-path"), QStringLiteral("/org/mpris/MediaPlayer2"),
                       QStringLiteral("--method"),      method} +
           args;
}

QStringList Get(const QString& property) {
    return Call(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                {QStringLiteral("org.mpris.MediaPlayer2.Player"), property});
}

QStringList Player(const char* method) {
    return Call(QStringLiteral("org.mpris.MediaPlayer2.Player.") + QString::fromLatin1(method));
}

TEST(Mpris, TheBusPausesResumesSkipsAndStopsTheLesson) {
    if (!DesktopEnvironment::problem().empty()) GTEST_SKIP() << DesktopEnvironment::problem();
    ForgetWindowSettings();
    StandIn portal("portal");
    ASSERT_TRUE(portal.running());
    // The signals the window sends, as a desktop's media control sees them.
    Background monitor(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"), QStringLiteral("type='signal',interface='org.freedesktop.DBus.Properties',"
                                                     "path='/org/mpris/MediaPlayer2'")});

    // Each step waits for the status line to start with `waitFor`, then runs gdbus with `args`.
    struct Step {
        const char* waitFor;
        QStringList args;
        QString out;
    };
    std::vector<Step> steps = {
        {"Quadrants \u2014 playing \u00b7 cue", Get(QStringLiteral("Metadata")), {}},
        {"Quadrants \u2014 playing", Get(QStringLiteral("PlaybackStatus")), {}},
        {"Quadrants \u2014 playing", Player("Pause"), {}},
        {"Quadrants \u2014 paused", Get(QStringLiteral("PlaybackStatus")), {}},
        {"Quadrants \u2014 paused", Player("PlayPause"), {}},
        {"Quadrants \u2014 playing", Player("Next"), {}},
        {"Sunset \u2014 playing", Get(QStringLiteral("CanGoNext")), {}},
        {"Sunset \u2014 playing", Player("Stop"), {}},
        {"Sunset \u2014 stopped", Get(QStringLiteral("PlaybackStatus")), {}},
    };
    std::size_t next = 0;
    std::unique_ptr<Background> running;
    int settle = 0;
    const int status = RunDesktopWindow(
        {kVideoAsana, kPhotoAsana},
        [&] {
            QWidget* window = FindWidget(QStringLiteral("CalmoraWindow"));
            if (!window) return;
            if (running) {
                if (!running->Finished()) return;
                steps[next].out = running->result().out.trimmed();
                running.reset();
                ++next;
                return;
            }
            if (next == steps.size()) {
                if (++settle == 20) window->close();  // the inhibitor's last word goes out first
                return;
            }
            if (!StatusLine().startsWith(QString::fromUtf8(steps[next].waitFor))) {
                settle = 0;
                return;
            }
            if (++settle < 10) return;  // the call that started the asana has returned
            settle = 0;
            running = std::make_unique<Background>(QStringLiteral("gdbus"), steps[next].args);
        },
        30, true, DesktopEnvironment::longResources().string());
    ASSERT_EQ(next, steps.size()) << "stuck waiting for \"" << steps[std::min(next, steps.size() - 1)].waitFor << "\"";
    EXPECT_EQ(status, 3) << "closed before the lesson's end";

    const QString metadata = steps[0].out;
    EXPECT_TRUE(metadata.contains(QStringLiteral("'xesam:title': <'Quadrants'>"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("'xesam:artist': <['Listen to tone_"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("'mpris:trackid': <objectpath '/org/calmora/Calmora/asana/0'>")))
        << metadata.toStdString();
    EXPECT_EQ(steps[1].out, QStringLiteral("(<'Playing'>,)"));
    EXPECT_EQ(steps[3].out, QStringLiteral("(<'Paused'>,)"));
    EXPECT_EQ(steps[6].out, QStringLiteral("(<false>,)")) << "the last asana has no next";
    EXPECT_EQ(steps[8].out, QStringLiteral("(<'Stopped'>,)"));

    const QString signalled = monitor.Stop().out;
    for (const char* word : {"Playing", "Paused", "Stopped"})
        EXPECT_TRUE(signalled.contains(QRegularExpression(
            QStringLiteral("string \"PlaybackStatus\"\\s*variant\\s*string \"%1\"").arg(QLatin1String(word)))))
            << word << " not signalled:\n"
            << signalled.toStdString();

    // Held off while playing, given back on pause, held again on resume (the next asana keeps it),
    // given back on stop.
    QStringList kinds;
    for (const QString& call : portal.Calls()) kinds << call.section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("Inhibit"), QStringLiteral("Close"), QStringLiteral("Inhibit"),
                                  QStringLiteral("Close")}))
        << portal.Calls().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
