#pragma once

// The PC's end of a benchmark: a UDP socket on 127.0.0.1 at a port the
// system picks. Reads wait at most a second, so a lost datagram ends a run
// instead of hanging it; what is never read the kernel drops on overflow.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace tessavane::bench {

struct LoopbackSink {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};

    LoopbackSink() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        waitAtMost({1, 0});
    }
    ~LoopbackSink() { ::close(fd); }
    LoopbackSink(const LoopbackSink&) = delete;
    LoopbackSink& operator=(const LoopbackSink&) = delete;

    std::uint16_t port() const { return ntohs(address.sin_port); }
    // One datagram; false when none came in time.
    bool receive() {
        std::array<std::uint8_t, 2048> buffer;
        return ::recv(fd, buffer.data(), buffer.size(), 0) > 0;
    }
    // Reads until nothing has come for a fifth of a second.
    void drain() {
        waitAtMost({0, 200000});
        while (receive()) {
        }
        waitAtMost({1, 0});
    }

private:
    void waitAtMost(timeval limit) { ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit); }
};

}  // namespace tessavane::bench
