#pragma once

// Payloads of the link's own messages: audio frames, hellos, pongs and the
// relay's peer candidates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace tessavane::Wire {

constexpr std::size_t kMaxNodeNameBytes = 64;
constexpr std::size_t kPongSize = 24;

// Frame index then the Opus packet.
Bytes audioPayload(std::uint32_t frameIndex, ByteView opus);

// Clock in whole milliseconds since 1970, a zero byte, the name length and the
// name cut at 64 bytes (even inside a character).
Bytes helloPayload(std::uint64_t clockMillis, std::string_view nodeName);

struct Pong {
    std::uint64_t echoedMillis = 0;
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
};

// Nothing for fewer than 24 bytes; further bytes are ignored.
std::optional<Pong> parsePong(ByteView payload);
Bytes pongPayload(const Pong& pong);

struct PeerCandidate {
    int family = 4;        // 4 or 6
    std::string address;   // dotted decimal, or the usual IPv6 text
    std::uint16_t port = 0;

    bool operator==(const PeerCandidate&) const = default;
};

// Nothing for an unknown family, a short payload or port 0.
std::optional<PeerCandidate> parsePeer(ByteView payload);
// Nothing when the address is not an IPv4 or IPv6 literal.
std::optional<Bytes> peerPayload(std::string_view address, std::uint16_t port);

}  // namespace tessavane::Wire
