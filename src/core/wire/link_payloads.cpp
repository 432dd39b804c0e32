/*
 * Builds and parses the payloads of audio, hello, pong and peer packets; numbers are
 * little-endian, except peer addresses, which stay in the network byte order that inet_pton and
 * inet_ntop use.
 */
#include "core/wire/link_payloads.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

namespace tessavane::Wire {

Bytes audioPayload(std::uint32_t frameIndex, ByteView opus) {
    Bytes out;
    out.reserve(4 + opus.size());
    appendLE(out, frameIndex);
    append(out, opus);
    return out;
}

Bytes helloPayload(std::uint64_t clockMillis, std::string_view nodeName) {
    // The name is cut to kMaxNodeNameBytes before its length byte is written, so the length
    // matches the bytes that follow.
    const auto name = asBytes(nodeName.substr(0, kMaxNodeNameBytes));
    Bytes out;
    out.reserve(10 + name.size());
    // The layout is the 8-byte clock, a zero byte, the name length, then the name.
    appendLE(out, clockMillis);
    out.push_back(0);
    out.push_back(std::uint8_t(name.size()));
    append(out, name);
    return out;
}

std::optional<Pong> parsePong(ByteView payload) {
    // Three 8-byte values: the echoed clock, the received count and the lost count; nothing past
    // the third value is read.
    if (payload.size() < kPongSize) return std::nullopt;
    return Pong{readLE<std::uint64_t>(payload, 0), readLE<std::uint64_t>(payload, 8),
                readLE<std::uint64_t>(payload, 16)};
}

Bytes pongPayload(const Pong& pong) {
    Bytes out;
    out.reserve(kPongSize);
    appendLE(out, pong.echoedMillis);
    appendLE(out, pong.received);
    appendLE(out, pong.lost);
    return out;
}

std::optional<PeerCandidate> parsePeer(ByteView payload) {
    if (payload.empty()) return std::nullopt;
    const int family = payload[0];
    std::size_t addressSize = 0;
    int af = 0;
    if (family == 4) {
        addressSize = 4;
        af = AF_INET;
    } else if (family == 6) {
        addressSize = 16;
        af = AF_INET6;
    } else {
        return std::nullopt;
    }
    // An IPv4 candidate needs 1 + 4 + 2 = 7 bytes and an IPv6 one 19; port 0 is refused.
    if (payload.size() < 1 + addressSize + 2) return std::nullopt;
    const auto port = readLE<std::uint16_t>(payload, 1 + addressSize);
    if (port == 0) return std::nullopt;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (!inet_ntop(af, payload.data() + 1, text.data(), text.size())) return std::nullopt;
    return PeerCandidate{family, std::string(text.data()), port};
}

std::optional<Bytes> peerPayload(std::string_view address, std::uint16_t port) {
    const std::string literal(address);
    std::array<std::uint8_t, 16> raw{};
    Bytes out;
    // IPv4 text is tried first, so plain dotted text is sent as 4 bytes with family 4.
    if (inet_pton(AF_INET, literal.c_str(), raw.data()) == 1) {
        out.push_back(4);
        out.insert(out.end(), raw.begin(), raw.begin() + 4);
    } else if (inet_pton(AF_INET6, literal.c_str(), raw.data()) == 1) {
        out.push_back(6);
        out.insert(out.end(), raw.begin(), raw.end());
    } else {
        return std::nullopt;
    }
    appendLE(out, port);
    return out;
}

}  // namespace tessavane::Wire
