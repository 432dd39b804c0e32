/*
 * Hashes a fixed label and then the key with SHA-256, and reads the first 8 digest bytes
 * little-endian.
 */
#include "core/wire/room.h"

#include "crypto/crypto.h"

namespace tessavane::Wire {

std::uint64_t roomID(ByteView psk) {
    crypto::Sha256 hash;
    hash.update(asBytes("tessavane-room-v1"));
    hash.update(psk);
    const auto digest = hash.finish();
    return readLE<std::uint64_t>(digest, 0);
}

}  // namespace tessavane::Wire
