/*
 * Runs a private headless Weston compositor for tests and points this process's Wayland
 * environment at it until the object is destroyed. The constructor makes a fresh runtime folder
 * and launches Weston through a ChildProcess with a copy of the current environment. It then waits
 * for the compositor's socket file to appear, and only after that does it save and replace
 * DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR. Any failure on the way sets problem_ and returns
 * with the environment untouched. available() therefore gates both Screenshot and the restore in
 * the destructor, while stopping the compositor and removing the folder happen in every case.
 */
#include "WestonDisplay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

// The process environment, walked entry by entry to build the compositor's own copy.
extern char** environ;

namespace calmora::testing {
namespace {

// Used both as Weston's --socket argument and as the WAYLAND_DISPLAY value, so the socket file is
// expected at runtimeDir_/calmora-test.
constexpr const char* kSocket = "calmora-test";

// Returns nullopt for an unset variable, so Restore can tell unset apart from set-to-empty and
// bring back exactly one or the other.
std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Undoes the constructor's change for one variable: it sets the variable again when a value was
// saved and unsets it otherwise.
void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

WestonDisplay::WestonDisplay(int width, int height) {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array rather than a
    // pointer to a literal.
    char folder[] = "/tmp/calmora-wayland-XXXXXX";  // mkdtemp makes it 0700, as Wayland wants
    if (!::mkdtemp(folder)) {
        problem_ = "cannot make a runtime folder";
        return;
    }
    runtimeDir_ = folder;
    std::vector<std::string> args = {"weston",
                                     "--backend=headless-backend.so",
                                     "--use-pixman",
                                     "--width=" + std::to_string(width),
                                     "--height=" + std::to_string(height),
                                     std::string("--socket=") + kSocket,
                                     "--idle-time=0",
                                     "--no-config",
                                     "--debug",
                                     "--log=" + runtimeDir_ + "/weston.log"};
    // The compositor's own environment: its runtime folder, and no X server to nest in.
    std::vector<std::string> env;
    // Inherited values of the three display variables are dropped so that only the private
    // XDG_RUNTIME_DIR appended below reaches Weston.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("DISPLAY=") ||
            entry.starts_with("WAYLAND_DISPLAY="))
            continue;
        env.push_back(std::move(entry));
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
    // A failed launch is reported as Weston being absent; runtimeDir_ is already set, so the
    // destructor still removes the folder.
    if (!compositor_.Start(std::move(args), /*keepErrors=*/false, std::move(env))) {
        problem_ = "weston is not installed";
        return;
    }
    const std::string socket = runtimeDir_ + "/" + kSocket;
    struct stat st;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls every 20 ms for up to 15 s. It checks for an exited compositor first, so a crash is
    // reported with the log's folder rather than as a timeout.
    while (::stat(socket.c_str(), &st) != 0) {
        if (compositor_.Exited()) {
            problem_ = "weston did not start (see its log in " + runtimeDir_ + ")";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            problem_ = "weston did not open its socket in time";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The old values are saved only on success, which is why the destructor restores them only
    // when available() holds.
    savedDisplay_ = Get("DISPLAY");
    savedWayland_ = Get("WAYLAND_DISPLAY");
    savedRuntime_ = Get("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", kSocket, 1);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
}

// Finds the new picture by listing the files with the screenshot prefix before and after the run,
// and returns the first path that was not there before.
std::string WestonDisplay::Screenshot(const std::string& folder) const {
    if (!available()) return {};
    namespace fs = std::filesystem;
    // With this error_code, a folder that cannot be listed gives an empty list instead of
    // throwing.
    std::error_code error;
    auto shots = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().filename().string().starts_with("wayland-screenshot-")) found.push_back(entry.path());
        return found;
    };
    const auto before = shots();
    const std::string command = "cd '" + folder + "' && weston-screenshooter >/dev/null 2>&1";
    // A nonzero status from the shell or the screenshooter yields "" before the folder is listed a
    // second time.
    if (std::system(command.c_str()) != 0) return {};
    for (const auto& shot : shots())
        if (std::find(before.begin(), before.end(), shot) == before.end()) return shot.string();
    return {};
}

// Restores the environment before stopping the compositor. runtimeDir_ is empty only when mkdtemp
// failed, and removal errors are ignored.
WestonDisplay::~WestonDisplay() {
    if (available()) {
        Restore("DISPLAY", savedDisplay_);
        Restore("WAYLAND_DISPLAY", savedWayland_);
        Restore("XDG_RUNTIME_DIR", savedRuntime_);
    }
    compositor_.Stop();
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

}  // namespace calmora::testing
