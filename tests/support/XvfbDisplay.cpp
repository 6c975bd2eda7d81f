#include "XvfbDisplay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace calmora::testing {
namespace {

std::string FindProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string candidate(dirs.substr(0, colon));
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace

XvfbDisplay::XvfbDisplay(std::string screen) {
    const char* existing = std::getenv("DISPLAY");
    if (existing && *existing) {
        display_ = existing;
        return;
    }
    Start(screen, {}, true);
}

XvfbDisplay::XvfbDisplay(std::string screen, std::vector<std::string> serverArguments) {
    Start(screen, serverArguments, false);
}

void XvfbDisplay::Start(const std::string& screen, const std::vector<std::string>& more, bool announce) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        problem_ = "Xvfb is not installed";
        return;
    }
    // -displayfd lets the server pick a free display number itself and report it once it accepts
    // connections, so parallel test runs never race for the same number.
    std::vector<std::string> arguments = {xvfb, "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const std::string number = server_.StartReporting(arguments, std::chrono::seconds(15), problem_);
    if (number.empty()) return;
    // The number is written once the server listens; the socket is there by then, but check.
    const std::string socket = "/tmp/.X11-unix/X" + number;
    struct stat st;
    for (int i = 0; i < 200 && ::stat(socket.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    display_ = ":" + number;
    if (announce) server_.Announce("DISPLAY", display_);
}

XvfbDisplay::~XvfbDisplay() = default;  // the helper stops it

}  // namespace calmora::testing
