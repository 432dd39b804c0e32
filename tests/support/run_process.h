#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessavane::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed or not started
    std::string out;
    std::string err;
};

// Runs a program with exactly the given environment, capturing both streams;
// killed after `timeout`.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tessavane::testing
