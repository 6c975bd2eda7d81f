/*
 * Puts a terminal on standard input into single-key mode for the life of a Keys object and turns
 * each waiting key into the matching KeyActions member. The constructor saves the terminal mode,
 * then clears canonical mode and echo. The destructor puts the saved mode back only if that switch
 * succeeded. The host's loop must call Poll again and again; Poll never blocks, and it stops
 * reading for good once input ends.
 */
#include "Keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace calmora::host {
namespace {

// The one key map of both hosts.
constexpr std::pair<char, std::function<void()> KeyActions::*> KeyMap[] = {
    {'p', &KeyActions::pause},
    {'r', &KeyActions::resume},
    {'s', &KeyActions::stop},
    {'q', &KeyActions::quit},
};

}  // namespace

struct Keys::Saved {
    termios mode;
};

Keys::Keys(KeyActions actions) : actions_(std::move(actions)) {
    if (::isatty(STDIN_FILENO)) {
        termios t{};
        if (::tcgetattr(STDIN_FILENO, &t) == 0) {
            saved_ = std::make_unique<Saved>(Saved{t});  // restored in the destructor
            t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            restore_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
        }
    }
}

Keys::~Keys() {
    if (restore_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

void Keys::Poll() {
    while (open_) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // The zero timeout keeps this non-blocking. POLLHUP is let through so that closed input
        // reaches the read, which returns 0 and ends the loop.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        char buf[64];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {  // end of input (or none at all): stop asking
            open_ = false;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            for (const auto& [key, action] : KeyMap)
                if (buf[i] == key && actions_.*action) (actions_.*action)();
        }
    }
}

}  // namespace calmora::host
