/*
 * Writes and checks the fixed header: magic at 0, version at 4, type at 5, then flags, room,
 * session and sequence, little-endian, at 6, 8, 16 and 20.
 */
#include "core/wire/header.h"

#include <algorithm>

namespace tessavane::Wire {
namespace {

// Writes the low `size` bytes of value, lowest first.
void putLE(std::uint8_t* out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t(value >> (8 * i));
}

}  // namespace

std::optional<PacketType> packetType(std::uint8_t code) {
    // Accepts only the declared range, audio (1) to peer (14).
    if (code < std::uint8_t(PacketType::audio) || code > std::uint8_t(PacketType::peer)) return std::nullopt;
    return PacketType(code);
}

void Header::encodeInto(std::uint8_t* out) const {
    std::copy(kMagic.begin(), kMagic.end(), out);
    out[4] = kVersion;
    out[5] = std::uint8_t(type);
    putLE(out + 6, std::uint16_t(flags), 2);
    putLE(out + 8, room, 8);
    putLE(out + 16, session, 4);
    putLE(out + 20, seq, 4);
}

std::array<std::uint8_t, kHeaderSize> Header::encoded() const {
    std::array<std::uint8_t, kHeaderSize> out{};
    encodeInto(out.data());
    return out;
}

std::optional<Header> Header::decode(ByteView bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    // Magic, version and type are checked in turn; any mismatch refuses the whole datagram.
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
    if (bytes[4] != kVersion) return std::nullopt;
    const auto type = packetType(bytes[5]);
    if (!type) return std::nullopt;
    Header header;
    header.type = *type;
    // Unknown flag bits survive the cast, as a Flags value with no enumerator.
    header.flags = Flags(readLE<std::uint16_t>(bytes, 6));
    header.room = readLE<std::uint64_t>(bytes, 8);
    header.session = readLE<std::uint32_t>(bytes, 16);
    header.seq = readLE<std::uint32_t>(bytes, 20);
    return header;
}

}  // namespace tessavane::Wire
