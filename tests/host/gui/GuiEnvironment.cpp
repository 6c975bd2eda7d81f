/*
 * Sets up the display, an optional session bus, the QApplication and the content once per test
 * program, and tears them down in reverse order. SetUp stops at the first failure and keeps the
 * reason in problem_, which tests read to decide whether to skip. The state lives in static
 * members, so helpers reach it without the environment object. RunGuiWindow runs the window in
 * this process while a timer calls the probe.
 */
#include "GuiEnvironment.h"

#include "SessionBus.h"
#include "WestonDisplay.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace calmora::testing {

namespace fs = std::filesystem;

std::unique_ptr<WestonDisplay> GuiEnvironment::weston_;
std::unique_ptr<XvfbDisplay> GuiEnvironment::xvfb_;
std::unique_ptr<SessionBus> GuiEnvironment::bus_;
std::unique_ptr<QApplication> GuiEnvironment::app_;
fs::path GuiEnvironment::root_;
fs::path GuiEnvironment::shots_;
std::string GuiEnvironment::problem_;

// argv_ points into arg0_, a copy held by this object, so the argv given to QApplication stays
// valid while it lives.
GuiEnvironment::GuiEnvironment(GuiEnvironmentOptions options) : options_(std::move(options)), arg0_(options_.program) {
    argv_[0] = arg0_.data();
}

GuiEnvironment::~GuiEnvironment() = default;

void GuiEnvironment::SetUp() {
    ::setenv("CALMORA_AUDIO_SINK", "fakesink", 1);
    shots_ = options_.shots;
    // Weston takes its size from a string such as 1920x1080x24; whatever sscanf cannot read keeps
    // 1920 by 1080.
    if (options_.platform == "wayland") {
        int width = 1920, height = 1080;
        std::sscanf(options_.screen.c_str(), "%dx%d", &width, &height);
        weston_ = std::make_unique<WestonDisplay>(width, height);
        if (!weston_->available()) problem_ = weston_->problem();
    } else {
        if (options_.ownDisplay) ::unsetenv("DISPLAY");
        xvfb_ = std::make_unique<XvfbDisplay>(options_.screen);
        if (!xvfb_->available()) problem_ = xvfb_->problem();
    }
    if (!problem_.empty()) return;
    if (options_.sessionBus) {
        bus_ = std::make_unique<SessionBus>();
        if (!bus_->available()) {
            problem_ = bus_->problem();
            return;
        }
    }
    ::setenv("QT_QPA_PLATFORM", options_.platform.c_str(), 1);
    // The scratch root carries the process id, so test programs running at once do not share
    // folders.
    root_ = fs::temp_directory_path() / (options_.scratch + "-" + std::to_string(::getpid()));
    // The window remembers its folder with QSettings: in a settings folder of this run, not the user's.
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Created only after QT_QPA_PLATFORM is set, because the platform plugin is chosen when
    // QApplication starts.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    for (const auto& [name, content] : options_.content) {
        problem_ = MakeGuiContent(root_ / name, content);
        if (!problem_.empty()) break;
    }
    if (!shots_.empty()) fs::create_directories(shots_);
}

void GuiEnvironment::TearDown() {
    // The reverse of SetUp: the application goes before the bus and the display it is connected
    // to.
    app_.reset();
    bus_.reset();
    weston_.reset();
    xvfb_.reset();
    if (!root_.empty()) fs::remove_all(root_);
}

int RunGuiWindow(calmora::host::HostOptions options, const std::function<void()>& probe) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, probe);
    // Every 10 ms, inside any event loop RunGui spins, nested ones included.
    poll.start(10);
    char arg0[] = "calmora";
    char* argv[] = {arg0, nullptr};
    // The host gets only a program name, as if started without arguments; options carry the real
    // settings.
    return calmora::host::RunGui(1, argv, options, {});
}

}  // namespace calmora::testing
