#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessavane::testing {

// A child process whose standard output and error are collected line by line.
// Every wait is bounded; the destructor ends the child (SIGTERM, then SIGKILL).
class PeerProcess {
public:
    PeerProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The first line, from the start, for which `wanted` holds; nothing after `limit`.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& wanted,
                                           std::chrono::milliseconds limit);
    std::optional<std::string> waitForLine(const std::string& containing, std::chrono::milliseconds limit);
    std::vector<std::string> lines() const;
    // The exit status, or nothing while it still runs after `limit` (killed by a signal: 128 + signal).
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // SIGTERM, then waitForExit(limit).
    std::optional<int> interrupt(std::chrono::milliseconds limit);

private:
    void readLines(int fd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

}  // namespace tessavane::testing
