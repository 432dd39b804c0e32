#pragma once

// For tests that wait on another thread: polls `condition` until it holds or
// `limit` has passed, and looks once more at the end so a condition that
// became true on the last tick still counts.

#include <chrono>
#include <thread>

namespace tessavane::testing {

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

}  // namespace tessavane::testing
