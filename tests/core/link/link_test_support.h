#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/link/sender.h"

namespace tessavane::testing_support {

// Polls until the condition holds or the time is up; the last check decides.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Collects what a sender prints.
class Lines {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> all() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    int count(const std::string& line) const {
        std::lock_guard guard(lock_);
        int n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace tessavane::testing_support
