/*
 * Collects, under one mutex, the lines a sender prints so that a test thread can read them while
 * sender threads add to them. sink() returns a callback that holds `this`, so a Lines must outlive
 * every sender given that callback. all() returns a copy of the lines, and count() counts exact
 * matches.
 */
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/link/sender.h"
#include "support/eventually.h"

namespace tessavane::testing_support {

using tessavane::testing::eventually;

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
        // A bool adds as 0 or 1, so n ends as the number of exact matches.
        for (const auto& l : lines_) n += l == line;
        return n;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace tessavane::testing_support
