/*
 * Formats endpoints and compares them, treating hosts as addresses when both parse.
 */
#include "core/link/link_endpoint.h"

#include <asio/ip/address.hpp>

namespace tessavane {

std::string LinkEndpoint::description() const {
    // Any colon marks an IPv6 literal: "::1" with port 9 gives "[::1]:9".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool LinkEndpoint::sameAs(const LinkEndpoint& other) const {
    if (port != other.port) return false;
    std::error_code a, b;
    const auto mine = asio::ip::make_address(host, a);
    const auto theirs = asio::ip::make_address(other.host, b);
    // Hosts are compared as addresses only when both parse; otherwise they must match as exact
    // text.
    if (!a && !b) return mine == theirs;
    return host == other.host;
}

}  // namespace tessavane
