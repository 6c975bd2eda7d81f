#include "SessionBus.h"

#include <chrono>
#include <cstdlib>

namespace calmora::testing {

SessionBus::SessionBus() {
    // The daemon writes its address on the pipe once it accepts connections.
    const std::string address =
        daemon_.StartReporting({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
                               std::chrono::seconds(15), problem_, /*keepErrors=*/true);
    if (address.empty()) return;
    address_ = address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus() {
    if (!daemon_.running()) return;
    daemon_.Stop();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace calmora::testing
