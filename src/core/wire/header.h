#pragma once

// The clear 24-byte header that starts every datagram of the link.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace tessavane::Wire {

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kTagSize = 16;
// Header plus tag: a sealed datagram is this much longer than its payload.
constexpr std::size_t kSealedOverhead = kHeaderSize + kTagSize;
constexpr std::array<std::uint8_t, 4> kMagic{0x54, 0x56, 0x4E, 0x31};  // "TVN1"
constexpr std::uint8_t kVersion = 1;

enum class PacketType : std::uint8_t {
    audio = 1,
    hello = 2,
    pong = 3,
    deviceAttach = 4,
    deviceDetach = 5,
    deviceInput = 6,
    deviceOutput = 7,
    deviceAck = 8,
    bulkOffer = 9,
    bulkChunk = 10,
    bulkAck = 11,
    bulkDone = 12,
    haptic = 13,
    peer = 14,
};

// Nothing when the code is not a packet type (0, or above 14).
std::optional<PacketType> packetType(std::uint8_t code);

// A 16-bit flag set; unknown bits from the other end are kept but mean nothing.
enum class Flags : std::uint16_t {
    none = 0,
    muted = 1,
};

struct Header {
    PacketType type = PacketType::hello;
    Flags flags = Flags::none;
    std::uint64_t room = 0;
    std::uint32_t session = 0;
    std::uint32_t seq = 0;

    std::array<std::uint8_t, kHeaderSize> encoded() const;
    // Writes the 24 header bytes to out.
    void encodeInto(std::uint8_t* out) const;
    // Nothing when the bytes are too short, the magic or version is wrong, or
    // the type is unknown; bytes after the header are not looked at.
    static std::optional<Header> decode(ByteView bytes);

    bool operator==(const Header&) const = default;
};

}  // namespace tessavane::Wire
