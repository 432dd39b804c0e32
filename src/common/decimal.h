#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace tessavane {

// The one reading of a whole number in the project's text formats (pairing links,
// TXT records, HTTP status lines): ASCII digits only (no sign, no spaces, leading
// zeros allowed), and a value that fits T exactly; anything else is nothing.
template <std::integral T>
std::optional<T> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The same, and within [low, high].
template <std::integral T>
std::optional<T> parseDecimal(std::string_view text, T low, T high) {
    auto value = parseDecimal<T>(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

}  // namespace tessavane
