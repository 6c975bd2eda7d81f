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
    daemon_.Announce("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() = default;  // the helper stops it

}  // namespace calmora::testing
