#include <cstdint>
#include <cstdlib>

#include "core/wire/seal.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Bytes key(32, 0x42);
    const ByteView input(data, size);
    for (auto direction : {Wire::Direction::fromHost, Wire::Direction::toHost}) {
        if (const auto opened = Wire::open(input, key, direction)) {
            if (opened->payload.size() + Wire::kSealedOverhead != size) std::abort();
        }
    }
    // Seal the input as a payload and open it again: it must come back unchanged.
    const Wire::Header header{Wire::PacketType::audio, Wire::Flags::none, size, uint32_t(size), 1};
    const auto sealed = Wire::seal(header, input, key, Wire::Direction::toHost);
    if (!sealed) std::abort();
    const auto opened = Wire::open(*sealed, key, Wire::Direction::toHost);
    if (!opened || opened->payload != Bytes(input.begin(), input.end()) || !(opened->header == header)) std::abort();
    return 0;
}
