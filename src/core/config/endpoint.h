#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessavane {

inline constexpr std::uint16_t kDefaultPort = 47702;

struct Endpoint {
    std::string host;
    std::uint16_t port = kDefaultPort;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Splits a "HOST:PORT" target ("[v6]:PORT" for IPv6). A target without a
// usable port keeps its whole text as the host, with the default port.
// Throws ConfigError(missingTarget) for an empty target.
Endpoint endpointParts(std::string_view target);

// The target text for a host and port that endpointParts() reads back:
// an IPv6 address goes in brackets ("[fe80::1]:47702").
std::string joinTarget(std::string_view host, std::uint16_t port);

// A decimal integer from 0 to 65535 and nothing else.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace tessavane
