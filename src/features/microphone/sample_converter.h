#pragma once

#include <vector>

#include "platform/audio.h"

namespace tessavane {

// Turns buffers of one input format into 48 000 Hz mono float samples:
// channels are averaged, integers scaled to ±1.0, and the rate changed by
// linear interpolation. Keeps its state between buffers, so one converter
// serves one stream in order.
class SampleConverter {
public:
    static constexpr double outputRate = 48000;

    explicit SampleConverter(const platform::AudioFormat& from);

    // Replaces the contents of `out` with the converted samples of `buffer`
    // (whose format is the converter's). False when the format cannot be read.
    bool convert(const platform::AudioBuffer& buffer, std::vector<float>& out);

private:
    float monoSample(const platform::AudioBuffer& buffer, std::size_t frame) const;

    platform::AudioFormat from_;
    double step_;          // input samples per output sample
    double position_ = 1;  // of the next output, counted from `previous_`
    float previous_ = 0;
};

}  // namespace tessavane
