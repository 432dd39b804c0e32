/*
 * Builds and reads the byte payloads of the device messages; each payload starts with the one-byte
 * device number, and multi-byte numbers are little-endian.
 */
#include "core/wire/device_channel.h"

#include <algorithm>

namespace tessavane::Wire::DeviceChannel {

std::optional<DescriptorKind> descriptorKind(std::uint8_t code) {
    // Only codes 1 to 4, the declared kinds, pass.
    if (code < std::uint8_t(DescriptorKind::device) || code > std::uint8_t(DescriptorKind::featureReport))
        return std::nullopt;
    return DescriptorKind(code);
}

Bytes attachPayload(std::uint8_t device, std::span<const Descriptor> descriptors) {
    // Counts are capped before the casts, so the count byte and each 16-bit length match the bytes
    // written; one 18-byte descriptor gives 2 + 3 + 18 = 23 bytes.
    const auto count = std::min(descriptors.size(), kMaxDescriptors);
    std::size_t size = 2;
    for (std::size_t i = 0; i < count; ++i) size += 3 + std::min(descriptors[i].bytes.size(), kMaxDescriptorBytes);
    Bytes out;
    out.reserve(size);
    out.push_back(device);
    out.push_back(std::uint8_t(count));
    for (std::size_t i = 0; i < count; ++i) {
        const auto& d = descriptors[i];
        const auto length = std::min(d.bytes.size(), kMaxDescriptorBytes);
        out.push_back(std::uint8_t(d.kind));
        appendLE(out, std::uint16_t(length));
        append(out, ByteView(d.bytes).first(length));
    }
    return out;
}

Bytes detachPayload(std::uint8_t device) { return Bytes{device}; }

Bytes inputPayload(std::uint8_t device, std::uint32_t index, ByteView report) {
    Bytes out;
    // One device byte and four index bytes come before the report.
    out.reserve(5 + report.size());
    out.push_back(device);
    appendLE(out, index);
    append(out, report);
    return out;
}

std::optional<Output> decodeOutput(ByteView payload) {
    // A device byte with no report byte after it is refused.
    if (payload.size() < 2) return std::nullopt;
    return Output{payload[0], Bytes(payload.begin() + 1, payload.end())};
}

Bytes outputPayload(std::uint8_t device, ByteView report) {
    Bytes out;
    out.reserve(1 + report.size());
    out.push_back(device);
    append(out, report);
    return out;
}

}  // namespace tessavane::Wire::DeviceChannel
