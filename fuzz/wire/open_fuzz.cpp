// Opening datagrams: raw input must never crash and only opens when whole; a valid
// datagram built from the input opens to its payload under the right direction only,
// and any single changed byte makes it fail.
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "core/wire/seal.h"

using namespace tessavane;

namespace {

// Little-endian reader over the fuzzer's bytes; runs dry into zeros.
struct Draw {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t(at < size ? data[at++] : 0) << (8 * i);
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Bytes key(32, 0x42);
    static const Bytes otherKey(32, 0x43);
    const ByteView input(data, size);
    for (auto direction : {Wire::Direction::fromHost, Wire::Direction::toHost}) {
        if (const auto opened = Wire::open(input, key, direction)) {
            if (opened->payload.size() + Wire::kSealedOverhead != size) std::abort();
        }
    }

    Draw draw{data, size};
    const auto type = Wire::packetType(uint8_t(1 + draw.u32() % 14));
    const Wire::Header header{*type, Wire::Flags(draw.u32() & 0xFFFF), uint64_t(draw.u32()) << 32 | draw.u32(),
                              draw.u32(), draw.u32()};
    const uint32_t flip = draw.u32();
    const ByteView payload = input.subspan(std::min(draw.at, size));

    const auto sealed = Wire::seal(header, payload, key, Wire::Direction::toHost);
    if (!sealed || sealed->size() != payload.size() + Wire::kSealedOverhead) std::abort();
    const auto opened = Wire::open(*sealed, key, Wire::Direction::toHost);
    if (!opened || !(opened->header == header) || opened->payload != Bytes(payload.begin(), payload.end()))
        std::abort();
    // Sealed toward the PC never opens as coming from it: no reflection.
    if (Wire::open(*sealed, key, Wire::Direction::fromHost)) std::abort();
    if (Wire::open(*sealed, otherKey, Wire::Direction::toHost)) std::abort();
    // Any one changed byte, header (additional data) or ciphertext or tag, fails to open.
    Bytes tampered = *sealed;
    tampered[flip % tampered.size()] ^= uint8_t(1 + (flip >> 24) % 255);
    if (Wire::open(tampered, key, Wire::Direction::toHost)) std::abort();
    return 0;
}
