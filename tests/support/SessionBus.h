// A private D-Bus session bus for tests: `dbus-daemon --session` started on a fresh address,
// $DBUS_SESSION_BUS_ADDRESS pointed at it, and stopped again at the end. Create it before anything
// in the process connects to the session bus.
#pragma once

#include "ChildProcess.h"

#include <string>

namespace calmora::testing {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool available() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& problem() const { return problem_; }

private:
    std::string address_;
    std::string problem_;
    ChildProcess daemon_;
};

}  // namespace calmora::testing
