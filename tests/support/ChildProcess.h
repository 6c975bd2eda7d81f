// A helper program a test starts and owns (a display server, a bus daemon): spawned with its standard
// input and output on /dev/null, stopped with SIGTERM and waited for when the test is done with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace calmora::testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] (looked up in $PATH unless it holds a '/'), its standard error on /dev/null too
    // unless keepErrors; environment: its "NAME=value" entries (empty: this process's). False when it
    // could not be started.
    bool Start(std::vector<std::string> args, bool keepErrors = false, std::vector<std::string> environment = {});

    // Starts a program that says on a file descriptor given on its command line when it is ready (a
    // display number, a bus address): "{fd}" in args stands for that descriptor's number. Returns the
    // first line it writes there within wait; "" when it could not be started or wrote none (it exited,
    // or took too long), and then problem says which ("could not start Xvfb", "Xvfb did not start").
    std::string StartReporting(std::vector<std::string> args, std::chrono::milliseconds wait, std::string& problem,
                               bool keepErrors = false);

    // Sets the environment variable through which this process finds the program (DISPLAY, a bus
    // address); Stop() unsets it again.
    void Announce(std::string variable, const std::string& value);

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether it has ended by itself (then it is reaped and no longer running()).
    bool Exited();
    // Sends SIGTERM, waits for it to end and unsets what Announce() set; nothing when it is not running.
    void Stop();

private:
    bool Spawn(std::vector<std::string>& args, bool keepErrors, std::vector<std::string>& environment, int reportFd,
               int readFd);

    pid_t pid_ = -1;
    std::string announced_;
};

}  // namespace calmora::testing
