#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "core/link/link_endpoint.h"

namespace tessavane::test_peer {

// A relay as a VPS would run it: pairs the two ends of a link by the room id in
// the clear header, forwards between them without opening anything, and tells
// the computer's end where the PC can be reached directly with `peer` datagrams.
class Relay {
public:
    struct Settings {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
        std::chrono::milliseconds announceEvery{1000};
        bool announce = true;  // send `peer` datagrams naming the PC's end
    };

    explicit Relay(Settings settings);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::optional<std::uint16_t> start(std::string* error = nullptr);
    void stop();

    std::uint64_t forwarded() const;
    // The PC's end of the room as this relay sees it.
    std::optional<LinkEndpoint> pcEnd(std::uint64_t room) const;
    // Sends the computer's end of the room a `peer` datagram naming any address.
    void announce(std::uint64_t room, const LinkEndpoint& candidate);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tessavane::test_peer
