#pragma once

// One Opus encoder for the voice stream: 48 000 Hz mono, voice over IP, with
// the program's fixed settings. Frames must come in capture order, each once,
// from one thread at a time.

#include <array>
#include <cstdint>

#include "common/bytes.h"
#include "features/microphone/opus_error.h"

struct OpusEncoder;

namespace tessavane {

class VoiceEncoder {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int frameSamples = 960;
    static constexpr int maxPacketBytes = 1275;
    static constexpr int complexity = 10;

    // Throws OpusError; a bitrate or loss percentage that does not fit in 32
    // bits is refused the same way, as an invalid argument.
    VoiceEncoder(std::int64_t bitrate, std::int64_t expectedLossPercent);
    ~VoiceEncoder();
    VoiceEncoder(const VoiceEncoder&) = delete;
    VoiceEncoder& operator=(const VoiceEncoder&) = delete;

    // One packet from 960 samples; throws OpusError.
    Bytes encode(const float* samples);

    // The libopus encoder, for reading its settings back.
    OpusEncoder* native() const { return encoder_; }

private:
    OpusEncoder* encoder_ = nullptr;
    std::array<std::uint8_t, maxPacketBytes> out_{};
};

}  // namespace tessavane
