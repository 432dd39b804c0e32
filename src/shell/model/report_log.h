#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessavane {

// The last `count` non-empty lines of a log file, or nothing when it cannot
// be read or is not UTF-8. Reads at most the file's last 4 MiB.
std::optional<std::vector<std::string>> logTail(const std::filesystem::path& file, std::size_t count);

}  // namespace tessavane
