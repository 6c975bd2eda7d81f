// A Wayland display of a program's own: Weston with its headless backend and the pixman renderer (no
// GPU, no seat), its socket in a private runtime folder, started here and stopped at the end. While it
// runs, WAYLAND_DISPLAY and XDG_RUNTIME_DIR point at it and DISPLAY is unset (no X server to fall
// back on); the destructor puts them back. Started with --debug, which lets weston-screenshooter
// take pictures of the screen.
#pragma once

#include "ChildProcess.h"

#include <optional>
#include <string>

namespace calmora::testing {

class WestonDisplay {
public:
    explicit WestonDisplay(int width = 1920, int height = 1080);
    ~WestonDisplay();
    WestonDisplay(const WestonDisplay&) = delete;
    WestonDisplay& operator=(const WestonDisplay&) = delete;

    bool available() const { return problem_.empty(); }
    // Why there is no display (weston missing, failed to start).
    const std::string& problem() const { return problem_; }
    // What the compositor shows now, as a PNG file written by weston-screenshooter into folder; its
    // path, or "" when none could be taken.
    std::string Screenshot(const std::string& folder) const;

private:
    std::string problem_;
    std::string runtimeDir_;
    ChildProcess compositor_;
    std::optional<std::string> savedDisplay_, savedWayland_, savedRuntime_;
};

}  // namespace calmora::testing
