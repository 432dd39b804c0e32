#pragma once

#include <cstdint>
#include <string>

namespace tessavane {

// Joins a host and a port into a target text; an IPv6 address goes in brackets,
// so the target reads back to the same host and port.
std::string joinHostPort(const std::string& host, std::uint16_t port);

}  // namespace tessavane
