// Polls every millisecond, as the cue timer does, until the condition holds: false when it still does
// not after the limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace calmora::testing {

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace calmora::testing
