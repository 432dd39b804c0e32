/*
 * Checks that SampleConverter turns microphone buffers of int16, int32 or float32 samples,
 * interleaved or planar, into a single mono float channel resampled to 48 kHz, and that it refuses
 * formats it cannot read. Each converter is built from one AudioFormat and then fed AudioBuffers
 * through convert(), which fills the output vector and reports success.
 */
#include "features/microphone/sample_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace tessavane {
namespace {

using platform::AudioBuffer;
using platform::AudioFormat;
using platform::SampleEncoding;
using ::testing::ElementsAre;
using ::testing::FloatEq;

TEST(MicrophoneConverter, ReadsEachEncodingAndAveragesChannels) {
    std::vector<float> out;

    AudioFormat int16Stereo{48000, 2, true, SampleEncoding::int16, 3};
    // Integers scale by 1/32768 and the two channels average. (16384 + -16384)/2 gives 0, (0.5 +
    // 0)/2 gives 0.25, and two -32768 samples give -1.0. At 48 kHz the output keeps the same 3
    // frames.
    std::vector<std::int16_t> s16 = {16384, -16384, 16384, 0, -32768, -32768};
    SampleConverter a(int16Stereo);
    ASSERT_TRUE(a.convert(AudioBuffer{s16.data(), 3, int16Stereo}, out));
    EXPECT_THAT(out, ElementsAre(FloatEq(0.0f), FloatEq(0.25f), FloatEq(-1.0f)));

    AudioFormat int32Planar{48000, 2, false, SampleEncoding::int32, 4};
    // Planar layout holds all left samples before all right ones. 1073741824 is half of full
    // scale, so frame 0 averages (0.5 + 0.5)/2 = 0.5 and frame 1 averages (0 - 0.5)/2 = -0.25.
    std::vector<std::int32_t> s32 = {1073741824, 0, /* right: */ 1073741824, -1073741824};
    SampleConverter b(int32Planar);
    ASSERT_TRUE(b.convert(AudioBuffer{s32.data(), 2, int32Planar}, out));
    EXPECT_THAT(out, ElementsAre(FloatEq(0.5f), FloatEq(-0.25f)));

    AudioFormat floatTriple{48000, 3, true, SampleEncoding::float32, 1};
    // Three channels average to (0.3 + 0.6 + 0.9)/3 = 0.6.
    std::vector<float> f32 = {0.3f, 0.6f, 0.9f};
    SampleConverter c(floatTriple);
    ASSERT_TRUE(c.convert(AudioBuffer{f32.data(), 1, floatTriple}, out));
    EXPECT_THAT(out, ElementsAre(FloatEq(0.6f)));
}

TEST(MicrophoneConverter, ResamplingCarriesOnAcrossBuffers) {
    // A ramp at 24 kHz comes out at 48 kHz as the same ramp at half steps,
    // with no jump where one buffer ends and the next begins.
    AudioFormat format{24000, 1, true, SampleEncoding::float32, 1};
    SampleConverter converter(format);
    std::vector<float> all, out;
    float next = 0;
    for (int b = 0; b < 9; ++b) {
        std::vector<float> in(7);
        for (auto& x : in) x = next++;
        ASSERT_TRUE(converter.convert(AudioBuffer{in.data(), in.size(), format}, out));
        all.insert(all.end(), out.begin(), out.end());
    }
    // Nine buffers of 7 give 63 inputs, 0 to 62. At least 124 outputs are required, and each must
    // equal j/2, so the interpolation carries on across buffer edges instead of restarting.
    ASSERT_GE(all.size(), 2u * 63 - 2);
    for (std::size_t j = 0; j < all.size(); ++j) ASSERT_FLOAT_EQ(all[j], 0.5f * static_cast<float>(j)) << j;
}

TEST(MicrophoneConverter, RefusesWhatItCannotRead) {
    // out starts non-empty so the check below shows that a refused buffer clears it.
    std::vector<float> out = {1, 2, 3};
    std::vector<unsigned char> bytes(64);
    AudioFormat packed{48000, 1, true, SampleEncoding::other, 8};
    EXPECT_FALSE(SampleConverter(packed).convert(AudioBuffer{bytes.data(), 10, packed}, out));
    EXPECT_TRUE(out.empty());
    // A sample rate of zero is refused as well, even with a readable encoding.
    AudioFormat noRate{0, 1, true, SampleEncoding::float32, 5};
    EXPECT_FALSE(SampleConverter(noRate).convert(AudioBuffer{bytes.data(), 10, noRate}, out));
}

}  // namespace
}  // namespace tessavane
