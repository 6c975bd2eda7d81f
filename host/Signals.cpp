#include "Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace calmora::host {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
// One set of handlers per process: the pipe is global because a handler reaches nothing else.
int pipeFds[2] = {-1, -1};
// Raised by the handler, so that the loop reads the pipe only after a signal came.
volatile sig_atomic_t arrived = 0;
struct sigaction previous[kSignals.size()];

extern "C" void OnSignal(int number) {
    const int saved = errno;
    arrived = 1;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

Signals::Signals() {
    arrived = 0;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
}

Signals::~Signals() {
    if (pipeFds[0] < 0) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

int Signals::fd() const { return pipeFds[0]; }

int Signals::Take() {
    if (pipeFds[0] < 0 || !arrived) return received_;
    unsigned char buf[16];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        if (!received_) received_ = buf[0];
    return received_;
}

}  // namespace calmora::host
