// What each of the window's test programs sets up once for all its tests: a display server of its own
// (Xvfb, or a headless Weston for Wayland), a private session bus when asked, settings in a folder of
// this run (XDG_CONFIG_HOME, also for the programs the tests start), one QApplication on the chosen Qt
// platform and the generated content. Register one per program with AddGlobalTestEnvironment; its
// state is reached through the static functions.
#pragma once

#include "GuiContent.h"
#include "gui/Gui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QApplication;

namespace calmora::testing {

class WestonDisplay;
class XvfbDisplay;
class SessionBus;

struct GuiEnvironmentOptions {
    std::string program;                 // the QApplication's argv[0]
    std::string scratch;                 // the scratch folder's name in the temp folder (the process id is added)
    std::string platform = "xcb";        // the Qt platform: "xcb" (Xvfb) or "wayland" (Weston)
    std::string screen = "1024x768x24";  // its screen
    bool ownDisplay = false;             // a server of its own even when $DISPLAY is set (to know the screen size)
    bool sessionBus = false;             // a private `dbus-daemon --session`
    std::string shots;                   // made at the start, for screenshots to look at ("": none)
    // The content folders to generate in the scratch folder, by name.
    std::vector<std::pair<std::string, ContentOptions>> content = {{"res", {}}};
};

class GuiEnvironment : public ::testing::Environment {
public:
    explicit GuiEnvironment(GuiEnvironmentOptions options);
    ~GuiEnvironment() override;
    void SetUp() override;
    void TearDown() override;

    static const std::string& problem() { return problem_; }  // why the tests cannot run ("" when they can)
    static std::filesystem::path root() { return root_; }     // the scratch folder
    static std::filesystem::path resources() { return root_ / "res"; }
    static std::filesystem::path shots() { return shots_; }
    static const WestonDisplay* weston() { return weston_.get(); }  // on Wayland, else null

private:
    GuiEnvironmentOptions options_;
    std::string arg0_;
    char* argv_[2] = {nullptr, nullptr};
    int argc_ = 1;

    static std::unique_ptr<WestonDisplay> weston_;
    static std::unique_ptr<XvfbDisplay> xvfb_;
    static std::unique_ptr<SessionBus> bus_;
    static std::unique_ptr<QApplication> app_;
    static std::filesystem::path root_;
    static std::filesystem::path shots_;
    static std::string problem_;
};

// Runs the window in this process with these options; probe runs every 10 ms inside the window's
// event loops (a modal box's included). Returns the window's exit status.
int RunGuiWindow(calmora::host::HostOptions options, const std::function<void()>& probe);

}  // namespace calmora::testing
