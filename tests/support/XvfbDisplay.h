// A display for programs that need one: the one in $DISPLAY, or a private Xvfb server started on a
// free display number and stopped again at the end (CI has no display).
#pragma once

#include "ChildProcess.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace calmora::testing {

class XvfbDisplay {
public:
    // Uses $DISPLAY when it is set; otherwise starts Xvfb with a screen of that size ("WxHxDepth") and
    // points $DISPLAY at it.
    explicit XvfbDisplay(std::string screen = "1024x768x24");
    // Always a server of its own, started with further arguments ({"-extension", "MIT-SHM"}); $DISPLAY
    // stays as it is.
    XvfbDisplay(std::string screen, std::vector<std::string> serverArguments);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool available() const { return !display_.empty(); }
    // The server's process when this object started it, else -1.
    pid_t pid() const { return server_.pid(); }
    const std::string& display() const { return display_; }
    // Why no display is available (Xvfb missing, failed to start).
    const std::string& problem() const { return problem_; }

private:
    void Start(const std::string& screen, const std::vector<std::string>& more, bool announce);

    std::string display_;
    std::string problem_;
    ChildProcess server_;
};

}  // namespace calmora::testing
