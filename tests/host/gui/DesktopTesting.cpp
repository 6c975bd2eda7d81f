#include "DesktopTesting.h"

#include "GuiEnvironment.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <cstdlib>

namespace calmora::testing {
namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, so gtest sets it up once before the first test and owns
// the object.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment({
    .program = "test_gui_desktop",
    .scratch = "calmora-desktop",
    .screen = "1920x1080x24",
    .sessionBus = true,
    .shots = CALMORA_GUI_SHOTS,
    // A first cue long enough that nothing ends while a test presses its keys.
    .content = {{"res", {}}, {"long", {.soundSeconds = 30}}},
}));

}  // namespace

const std::string& DesktopEnvironment::problem() { return GuiEnvironment::problem(); }
fs::path DesktopEnvironment::resources() { return GuiEnvironment::resources(); }
// The folder named long in the content list above, under the same root.
fs::path DesktopEnvironment::longResources() { return GuiEnvironment::root() / "long"; }
fs::path DesktopEnvironment::root() { return GuiEnvironment::root(); }
fs::path DesktopEnvironment::shots() { return GuiEnvironment::shots(); }

int RunDesktopWindow(std::vector<std::string> names, const std::function<void()>& probe, double maxSeconds,
                     bool withFolder, const std::string& resources) {
    calmora::host::HostOptions options;
    // Without withFolder no resources are set at all; an empty resources argument falls back to
    // the default folder.
    if (withFolder) options.resources = resources.empty() ? DesktopEnvironment::resources().string() : resources;
    options.asanas = std::move(names);
    options.maxSeconds = maxSeconds;
    return RunGuiWindow(std::move(options), probe);
}

void ForgetWindowSettings() {
    // Clears everything stored under these names and writes the change at once with sync(), so a
    // window started next reads none of it.
    QSettings settings(QStringLiteral("Calmora"), QStringLiteral("calmora"));
    settings.clear();
    settings.sync();
}

struct Background::Impl {
    QProcess process;
};

Background::Background(const QString& program, const QStringList& args) : impl_(new Impl) {
    impl_->process.start(program, args);
}

Background::~Background() {
    // Kills without asking, then waits up to 2 s so the process has ended before its QProcess is
    // deleted.
    if (impl_->process.state() != QProcess::NotRunning) {
        impl_->process.kill();
        impl_->process.waitForFinished(2000);
    }
    delete impl_;
}

bool Background::Finished() {
    if (impl_->process.state() != QProcess::NotRunning) return false;
    // status stays -1 until the first call after the process ends, so the result is taken once; a
    // crash records -1.
    if (ran_.status < 0) {
        ran_.status = impl_->process.exitStatus() == QProcess::NormalExit ? impl_->process.exitCode() : -1;
        ran_.out = QString::fromUtf8(impl_->process.readAllStandardOutput());
    }
    return true;
}

Ran Background::Stop() {
    if (impl_->process.state() != QProcess::NotRunning) {
        // Terminates first and kills after 3 s. The status here is the raw exit code even after a
        // crash, and out joins what Finished() already read with the rest.
        impl_->process.terminate();
        if (!impl_->process.waitForFinished(3000)) impl_->process.kill();
        impl_->process.waitForFinished(1000);
    }
    Ran r;
    r.status = impl_->process.exitCode();
    r.out = ran_.out + QString::fromUtf8(impl_->process.readAllStandardOutput());
    return r;
}

StandIn::StandIn(const char* kind) {
    static int serial = 0;
    log_ = DesktopEnvironment::root() / ("stand-in-" + std::to_string(++serial) + ".log");
    auto* process = new QProcess;
    process_ = process;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(CALMORA_DBUS_STAND_IN),
                   {QString::fromLatin1(kind), QString::fromStdString(log_.string())});
    const QString name = QByteArray(kind) == "portal" ? QStringLiteral("org.freedesktop.portal.Desktop")
                                                      : QStringLiteral("org.freedesktop.ScreenSaver");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && process->state() != QProcess::NotRunning) {
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(name)) {
            running_ = true;
            break;
        }
        QThread::msleep(20);
    }
}

StandIn::~StandIn() {
    // process_ is a void* so the header needs no QProcess; the constructor always sets it.
    auto* process = static_cast<QProcess*>(process_);
    process->terminate();
    if (!process->waitForFinished(3000)) process->kill();
    process->waitForFinished(1000);
    delete process;
}

QStringList StandIn::Calls() const {
    QFile f(QString::fromStdString(log_.string()));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    // One entry per logged line; before the first call the log does not exist and the list is
    // empty.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace calmora::testing
