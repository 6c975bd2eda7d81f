// The CPU time a process has used, as the kernel accounts it in /proc.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace calmora::testing {

// CPU seconds (user + system) the process has used so far, its ended threads included; this process's
// when pid is 0 or less, -1 when it cannot be read. To the kernel's clock tick (10 ms here).
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat(pid > 0 ? "/proc/" + std::to_string(pid) + "/stat" : "/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds the process's live threads have used so far, to the nanosecond (the scheduler's own
// account in /proc/<pid>/task/*/schedstat); this process's when pid is 0 or less, -1 when it cannot be
// read. Threads that have ended are not in it: for differences over a steady stretch of a run, where
// the tick of ProcessCpuSeconds would be a large part of the figure.
inline double ThreadsCpuSeconds(pid_t pid) {
    const std::filesystem::path tasks =
        std::filesystem::path("/proc") / (pid > 0 ? std::to_string(pid) : std::string("self")) / "task";
    std::error_code error;
    unsigned long long ns = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long onCpu = 0;
        if (schedstat >> onCpu) {
            ns += onCpu;
            any = true;
        }
    }
    return any ? static_cast<double>(ns) / 1e9 : -1;
}

}  // namespace calmora::testing
