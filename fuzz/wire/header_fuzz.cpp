#include <cstdint>
#include <cstdlib>

#include "core/wire/header.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto header = Wire::Header::decode(ByteView(data, size));
    if (header) {
        // A header that decodes must encode back to the same 24 bytes.
        const auto bytes = header->encoded();
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != data[i]) std::abort();
    }
    return 0;
}
