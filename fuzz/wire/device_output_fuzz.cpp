/*
 * Decodes arbitrary bytes as a device output. Any output that decodes must rebuild, through
 * outputPayload, to exactly the input bytes.
 */
#include <cstdint>
#include <cstdlib>

#include "core/wire/device_channel.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto output = Wire::DeviceChannel::decodeOutput(ByteView(data, size));
    if (output && Wire::DeviceChannel::outputPayload(output->device, output->report) != Bytes(data, data + size))
        std::abort();
    return 0;
}
