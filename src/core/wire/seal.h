#pragma once

// Sealing and opening datagrams: AES-256-GCM under the pairing key with the
// clear header as additional data.

#include <array>
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "core/wire/header.h"

namespace tessavane::Wire {

// Which way a datagram travels; only the nonce carries it, so a datagram
// cannot be reflected back to the side that sealed it.
enum class Direction : std::uint8_t {
    toHost = 0,    // to the PC: everything this side sends
    fromHost = 1,  // from the PC: everything this side opens
};

constexpr std::size_t kNonceSize = 12;

std::array<std::uint8_t, kNonceSize> nonce(std::uint32_t session, std::uint32_t seq, Direction direction);

// Header bytes, ciphertext and tag in one buffer; nothing when the cipher fails.
std::optional<Bytes> seal(const Header& header, ByteView payload, ByteView key, Direction direction);

struct Opened {
    Header header;
    Bytes payload;
};

// Nothing when the datagram is shorter than 40 bytes, its header does not
// decode or it does not authenticate. The room is the caller's to check.
std::optional<Opened> open(ByteView datagram, ByteView key, Direction direction);

}  // namespace tessavane::Wire
