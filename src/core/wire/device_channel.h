#pragma once

// Payloads of the device messages: attach, detach, input reports to the PC
// and output reports and acknowledgements from it.

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace tessavane::Wire::DeviceChannel {

constexpr std::size_t kMaxDescriptors = 255;
constexpr std::size_t kMaxDescriptorBytes = 65535;

enum class DescriptorKind : std::uint8_t {
    device = 1,
    configuration = 2,
    hidReport = 3,
    featureReport = 4,
};

// Nothing when the code is not a descriptor kind.
std::optional<DescriptorKind> descriptorKind(std::uint8_t code);

struct Descriptor {
    DescriptorKind kind = DescriptorKind::device;
    Bytes bytes;
};

// Device number, descriptor count, then kind, length and bytes of each. The
// layout cannot carry more than 255 descriptors or 65535 bytes in one; beyond
// that the payload keeps the first ones and cuts the bytes, which the sender's
// size limit refuses long before.
Bytes attachPayload(std::uint8_t device, std::span<const Descriptor> descriptors);

Bytes detachPayload(std::uint8_t device);

// Device number, report index, report bytes.
Bytes inputPayload(std::uint8_t device, std::uint32_t index, ByteView report);

struct Output {
    std::uint8_t device = 0;
    Bytes report;
};

// Nothing for fewer than 2 bytes.
std::optional<Output> decodeOutput(ByteView payload);
Bytes outputPayload(std::uint8_t device, ByteView report);

}  // namespace tessavane::Wire::DeviceChannel
