/*
 * Packs and unpacks haptic blocks: a device byte, a channel count byte, a 4-byte little-endian
 * index, then 16-bit little-endian samples.
 */
#include "core/wire/haptics.h"

namespace tessavane::Wire::Haptics {

Bytes encode(std::uint8_t device, std::uint8_t channels, std::uint32_t index, std::span<const std::int16_t> samples) {
    Bytes out;
    out.reserve(kHeaderBytes + 2 * samples.size());
    out.push_back(device);
    out.push_back(channels);
    appendLE(out, index);
    // Negative samples go out as their two's-complement bit pattern and come back through the
    // reverse cast.
    for (auto s : samples) appendLE(out, std::uint16_t(s));
    return out;
}

std::optional<Block> decode(ByteView payload) {
    if (payload.size() < kHeaderBytes) return std::nullopt;
    const int channels = payload[1];
    if (channels < 1 || channels > kMaxChannels) return std::nullopt;
    const std::size_t sampleBytes = payload.size() - kHeaderBytes;
    // Each frame is 2 bytes per channel; with 2 channels, 10 sample bytes are refused and 8 give 4
    // samples.
    if (sampleBytes % (2 * std::size_t(channels)) != 0) return std::nullopt;
    Block block;
    block.device = payload[0];
    block.channels = channels;
    block.index = readLE<std::uint32_t>(payload, 2);
    block.samples.resize(sampleBytes / 2);
    for (std::size_t i = 0; i < block.samples.size(); ++i)
        block.samples[i] = std::int16_t(readLE<std::uint16_t>(payload, kHeaderBytes + 2 * i));
    return block;
}

}  // namespace tessavane::Wire::Haptics
