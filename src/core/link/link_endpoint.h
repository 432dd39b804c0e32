#pragma once

#include <cstdint>
#include <string>

namespace tessavane {

// Where a link goes: a host name or address literal and a UDP port.
struct LinkEndpoint {
    std::string host;
    std::uint16_t port = 0;

    // "host:port", with IPv6 literals in brackets.
    std::string description() const;
    // Same port and the same host, address literals compared as addresses
    // ("::1" and "0:0::1" are one host).
    bool sameAs(const LinkEndpoint& other) const;

    bool operator==(const LinkEndpoint&) const = default;
};

}  // namespace tessavane
