/*
 * Starts helper programs with posix_spawnp, their standard input and output on /dev/null and their
 * standard error there too unless kept. Start and StartReporting both go through Spawn;
 * StartReporting also opens a pipe, puts its write end's number into the arguments and reads one
 * line back before a deadline. Exited and Stop reap the child and reset pid_ to -1, so the
 * destructor's Stop does nothing afterwards. Announce exports an environment variable that Stop
 * removes again.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

// Used when the environment list is empty, so the child inherits this process's variables.
extern char** environ;

namespace calmora::testing {

bool ChildProcess::Spawn(std::vector<std::string>& args, bool keepErrors, std::vector<std::string>& environment,
                         int reportFd, int readFd) {
    if (args.empty()) return false;
    // Only the first "{fd}" in each argument is replaced: with descriptor 5,
    // "--print-address={fd}" becomes "--print-address=5".
    if (reportFd >= 0)
        for (auto& a : args)
            if (const auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(reportFd));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the pipe's write end; its copy of the read end is closed.
    if (readFd >= 0) posix_spawn_file_actions_addclose(&actions, readFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!keepErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn leaves pid_ at -1, so running() is false and Stop() does nothing.
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

bool ChildProcess::Start(std::vector<std::string> args, bool keepErrors, std::vector<std::string> environment) {
    return Spawn(args, keepErrors, environment, -1, -1);
}

std::string ChildProcess::StartReporting(std::vector<std::string> args, std::chrono::milliseconds wait,
                                         std::string& problem, bool keepErrors) {
    // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so the whole string is kept:
    // "/usr/bin/Xvfb" gives "Xvfb", "Xvfb" stays "Xvfb".
    const std::string name = args.empty() ? std::string() : args[0].substr(args[0].rfind('/') + 1);
    std::string line;
    int fds[2];
    if (::pipe(fds) != 0) {
        problem = "could not start " + name;
        return line;
    }
    std::vector<std::string> environment;
    const bool started = Spawn(args, keepErrors, environment, fds[1], fds[0]);
    ::close(fds[1]);
    if (started) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            // The timeout is recomputed for each byte, so the whole line takes at most wait in
            // total.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;  // at the end of the line, or the program exited
            line += c;
        }
    }
    ::close(fds[0]);
    if (!started)
        problem = "could not start " + name;
    else if (line.empty())
        problem = name + " did not start";
    return line;
}

bool ChildProcess::Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    // WNOHANG returns 0 while the child still runs; an error also counts as not exited.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
}

void ChildProcess::Announce(std::string variable, const std::string& value) {
    // Only the last announced name is kept, so Stop() unsets only that one.
    announced_ = std::move(variable);
    ::setenv(announced_.c_str(), value.c_str(), 1);
}

void ChildProcess::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // The variable is removed only after the child has been reaped.
    if (!announced_.empty()) ::unsetenv(announced_.c_str());
    announced_.clear();
}

}  // namespace calmora::testing
