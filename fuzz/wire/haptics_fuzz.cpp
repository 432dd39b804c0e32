/*
 * Decodes arbitrary bytes as a haptics block. A block that decodes must hold a whole number of
 * samples per channel and must encode back to the identical bytes.
 */
#include <cstdint>
#include <cstdlib>

#include "core/wire/haptics.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto block = Wire::Haptics::decode(ByteView(data, size));
    if (!block) return 0;
    if (block->samples.size() % size_t(block->channels) != 0) std::abort();
    const auto again = Wire::Haptics::encode(block->device, uint8_t(block->channels), block->index, block->samples);
    if (again != Bytes(data, data + size)) std::abort();
    return 0;
}
