#pragma once

// For tests that wait on another thread: polls `condition` until it holds or
// `limit` has passed, and looks once more at the end so a condition that
// became true on the last tick still counts. A condition that is costly to
// look at is looked at less often (`poll`).

#include <chrono>
#include <thread>

namespace tessavane::testing {

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(poll);
    }
    return condition();
}

}  // namespace tessavane::testing
