#pragma once

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <string>
#include <system_error>

namespace tessavane::test_peer {

// Opens the socket bound to address:port (port 0: any free one); on failure
// the socket is left closed and the error says why.
inline std::error_code openBound(asio::ip::udp::socket& socket, const std::string& address, std::uint16_t port) {
    std::error_code error;
    const auto local = asio::ip::make_address(address, error);
    if (!error) {
        const asio::ip::udp::endpoint endpoint(local, port);
        socket.open(endpoint.protocol(), error);
        if (!error) socket.bind(endpoint, error);
    }
    if (error) {
        std::error_code ignored;
        socket.close(ignored);
    }
    return error;
}

}  // namespace tessavane::test_peer
