#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace tessavane::Wire {

// The room identifier by which a relay pairs the two ends of a link: the first
// 8 bytes of SHA-256("tessavane-room-v1" || key), read little-endian.
std::uint64_t roomID(ByteView psk);

}  // namespace tessavane::Wire
