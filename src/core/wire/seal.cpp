/*
 * Builds a nonce for each datagram from session, sequence and direction, and wraps the crypto
 * layer's in-place seal and open so that one buffer holds the header, the ciphertext and the tag.
 * The header bytes are the additional data, so any change to them makes authentication fail. Both
 * ends must use the same direction value for a datagram to open.
 */
#include "core/wire/seal.h"

#include "crypto/crypto.h"

namespace tessavane::Wire {

// Bytes 0–3 hold the session and bytes 4–7 hold seq, each little-endian. Byte 8 is the direction
// and bytes 9–11 stay zero. For example, session 0x01020304, seq 5 and fromHost give 04 03 02 01
// 05 00 00 00 01 00 00 00.
std::array<std::uint8_t, kNonceSize> nonce(std::uint32_t session, std::uint32_t seq, Direction direction) {
    std::array<std::uint8_t, kNonceSize> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = std::uint8_t(session >> (8 * i));
        out[4 + i] = std::uint8_t(seq >> (8 * i));
    }
    out[8] = std::uint8_t(direction);
    return out;
}

std::optional<Bytes> seal(const Header& header, ByteView payload, ByteView key, Direction direction) {
    Bytes datagram(kSealedOverhead + payload.size());
    // The header is written first because the additional-data view below points into these same
    // bytes.
    header.encodeInto(datagram.data());
    const auto iv = nonce(header.session, header.seq, direction);
    const ByteView aad(datagram.data(), kHeaderSize);
    if (!crypto::sealAesGcmInto(key, iv, payload, aad, datagram.data() + kHeaderSize)) return std::nullopt;
    return datagram;
}

std::optional<Opened> open(ByteView datagram, ByteView key, Direction direction) {
    if (datagram.size() < kSealedOverhead) return std::nullopt;
    auto header = Header::decode(datagram);
    if (!header) return std::nullopt;
    const auto iv = nonce(header->session, header->seq, direction);
    // The ciphertext is what remains after the header and the tag, so a datagram of exactly
    // kSealedOverhead bytes opens to an empty payload.
    const std::size_t size = datagram.size() - kSealedOverhead;
    Opened opened{*header, {}};
    // One spare byte so the cipher never gets a null output buffer for an empty payload.
    opened.payload.reserve(size + 1);
    opened.payload.resize(size);
    // The span after the header is the ciphertext followed by the tag, and the header span is the
    // additional data, as in seal.
    if (!crypto::openAesGcmInto(key, iv, datagram.subspan(kHeaderSize), datagram.first(kHeaderSize),
                                opened.payload.data()))
        return std::nullopt;
    return opened;
}

}  // namespace tessavane::Wire
