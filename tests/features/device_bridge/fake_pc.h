#pragma once

// The PC's end of the link for device tests: a loopback UDP socket that opens
// what the sender seals and answers with acknowledgements, output reports and
// haptic blocks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <netinet/in.h>

#include "common/bytes.h"
#include "core/wire/header.h"
#include "core/wire/seal.h"

namespace tessavane::testing_support {

class FakePC {
public:
    explicit FakePC(Bytes key);
    ~FakePC();
    FakePC(const FakePC&) = delete;
    FakePC& operator=(const FakePC&) = delete;

    std::uint16_t port() const { return port_; }

    // The next datagram that opens, within the wait; nothing when none came.
    std::optional<Wire::Opened> receive(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The next datagram of the type, skipping others; nothing when none came within the wait.
    std::optional<Wire::Opened> receive(Wire::PacketType type,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Every datagram that arrives within the wait.
    std::vector<Wire::Opened> drain(std::chrono::milliseconds wait);

    // To the sender that last sent something, in its room.
    void send(Wire::PacketType type, ByteView payload);

private:
    Bytes key_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::optional<sockaddr_in> peer_;
    std::uint64_t room_ = 0;
    std::uint32_t session_ = 0;
    std::uint32_t seq_ = 0;
};

}  // namespace tessavane::testing_support
