#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessavane::ui {

// The send-rate choices in chunks per second: the fixed ones, plus the
// configured rate in sorted order when it is above 0 and not among them.
std::vector<std::int64_t> sendRateChoices(std::optional<std::int64_t> configured);
// A rate as megabytes per second: one decimal when the number is not whole.
std::string sendRateText(std::int64_t chunksPerSecond);

}  // namespace tessavane::ui
