#pragma once

// Haptic sample blocks from the PC for a controller's actuator channels.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"

namespace tessavane::Wire::Haptics {

constexpr std::size_t kHeaderBytes = 6;
constexpr int kMaxChannels = 8;

struct Block {
    std::uint8_t device = 0;
    int channels = 1;
    std::uint32_t index = 0;
    std::vector<std::int16_t> samples;  // interleaved by channel
};

// Device number, channel count, block index, samples.
Bytes encode(std::uint8_t device, std::uint8_t channels, std::uint32_t index, std::span<const std::int16_t> samples);

// Nothing unless the payload has at least 6 bytes, 1 to 8 channels and whole frames.
std::optional<Block> decode(ByteView payload);

}  // namespace tessavane::Wire::Haptics
