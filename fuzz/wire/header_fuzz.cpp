// Any bytes as a datagram header: decoding succeeds exactly when the length, magic,
// version and type are valid, and what decodes encodes back to the same 24 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/wire/header.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool valid = size >= Wire::kHeaderSize && std::memcmp(data, Wire::kMagic.data(), 4) == 0 &&
                       data[4] == Wire::kVersion && data[5] >= 1 && data[5] <= 14;
    const auto header = Wire::Header::decode(ByteView(data, size));
    if (header.has_value() != valid) std::abort();
    if (header) {
        const auto bytes = header->encoded();
        if (std::memcmp(bytes.data(), data, bytes.size()) != 0) std::abort();
    }
    return 0;
}
