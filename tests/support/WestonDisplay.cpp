#include "WestonDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace calmora::testing {
namespace {

constexpr const char* kSocket = "calmora-test";

std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

WestonDisplay::WestonDisplay(int width, int height) {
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
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The compositor's own environment: its runtime folder, and no X server to nest in.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("DISPLAY=") ||
            entry.starts_with("WAYLAND_DISPLAY="))
            continue;
        env.push_back(std::move(entry));
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        problem_ = "weston is not installed";
        return;
    }
    const std::string socket = runtimeDir_ + "/" + kSocket;
    struct stat st;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (::stat(socket.c_str(), &st) != 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "weston did not start (see its log in " + runtimeDir_ + ")";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            problem_ = "weston did not open its socket in time";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    savedDisplay_ = Get("DISPLAY");
    savedWayland_ = Get("WAYLAND_DISPLAY");
    savedRuntime_ = Get("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", kSocket, 1);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
}

std::string WestonDisplay::Screenshot(const std::string& folder) const {
    if (!available()) return {};
    namespace fs = std::filesystem;
    std::error_code error;
    auto shots = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().filename().string().starts_with("wayland-screenshot-")) found.push_back(entry.path());
        return found;
    };
    const auto before = shots();
    const std::string command = "cd '" + folder + "' && weston-screenshooter >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    for (const auto& shot : shots())
        if (std::find(before.begin(), before.end(), shot) == before.end()) return shot.string();
    return {};
}

WestonDisplay::~WestonDisplay() {
    if (available()) {
        Restore("DISPLAY", savedDisplay_);
        Restore("WAYLAND_DISPLAY", savedWayland_);
        Restore("XDG_RUNTIME_DIR", savedRuntime_);
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

}  // namespace calmora::testing
