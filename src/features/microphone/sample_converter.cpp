/*
 * Converts each input buffer to 48 kHz mono floats. monoSample reads one frame from interleaved or
 * planar data and averages its channels. convert either copies those values when the rates are
 * equal, or interpolates between consecutive input samples, carrying position_ and previous_ into
 * the next buffer.
 */
#include "features/microphone/sample_converter.h"

#include <cstdint>
#include <cstring>

namespace tessavane {
namespace {

template <class T>
T load(const void* data, std::size_t index) {
    T value;
    // memcpy reads from raw bytes without any alignment or aliasing assumptions.
    std::memcpy(&value, static_cast<const unsigned char*>(data) + index * sizeof(T), sizeof(T));
    return value;
}

}  // namespace

SampleConverter::SampleConverter(const platform::AudioFormat& from)
    : from_(from), step_(from.sampleRate > 0 ? from.sampleRate / outputRate : 1.0) {}

float SampleConverter::monoSample(const platform::AudioBuffer& buffer, std::size_t frame) const {
    const std::size_t channels = from_.channels;
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
        // Planar data holds each channel's frames as one block of buffer.frames values.
        std::size_t index = from_.interleaved ? frame * channels + c : c * buffer.frames + frame;
        switch (from_.encoding) {
        case platform::SampleEncoding::float32: sum += load<float>(buffer.data, index); break;
        // Dividing by 32768 maps -32768 to exactly -1.
        case platform::SampleEncoding::int16: sum += load<std::int16_t>(buffer.data, index) / 32768.0f; break;
        case platform::SampleEncoding::int32:
            sum += static_cast<float>(load<std::int32_t>(buffer.data, index) / 2147483648.0);
            break;
        // An unreadable encoding adds nothing, and convert rejects it before reading.
        case platform::SampleEncoding::other: break;
        }
    }
    return channels == 1 ? sum : sum / static_cast<float>(channels);
}

bool SampleConverter::convert(const platform::AudioBuffer& buffer, std::vector<float>& out) {
    out.clear();
    if (from_.encoding == platform::SampleEncoding::other || from_.channels == 0 || !(from_.sampleRate > 0) ||
        !buffer.data)
        return false;
    // Reserving only ever grows the buffer, so steady input allocates nothing.
    out.reserve(static_cast<std::size_t>(outputRate / from_.sampleRate * static_cast<double>(buffer.frames)) + 64);
    if (from_.sampleRate == outputRate) {
        for (std::size_t i = 0; i < buffer.frames; ++i) out.push_back(monoSample(buffer, i));
        return true;
    }
    for (std::size_t i = 0; i < buffer.frames; ++i) {
        float x = monoSample(buffer, i);
        // Emits each output whose position lies between previous_ and x. Example: at 24 000 Hz the
        // step is 0.5, so each input gives outputs at 0.5 and 1.0.
        while (position_ <= 1.0) {
            out.push_back(previous_ + (x - previous_) * static_cast<float>(position_));
            position_ += step_;
        }
        // Position is rebased to count from x, which becomes previous_. Starting at 1 with
        // previous_ 0, the first output is exactly the first input.
        position_ -= 1.0;
        previous_ = x;
    }
    return true;
}

}  // namespace tessavane
