/*
 * Checks VoiceEncoder, which wraps an Opus encoder built from a bitrate and an expected
 * packet-loss percentage, and OpusError, the exception that carries the failing stage and the Opus
 * code. Settings are read back through opus_encoder_ctl on native(). A frame of 960 floats passed
 * to encode() yields one packet that a real Opus decoder can play back.
 */
#include "features/microphone/voice_encoder.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tessavane {
namespace {

opus_int32 get(OpusEncoder* encoder, int request) {
    // The sentinel shows through if the query fails to write a value, alongside the failed OPUS_OK
    // check.
    opus_int32 value = -12345;
    EXPECT_EQ(opus_encoder_ctl(encoder, request, &value), OPUS_OK);
    return value;
}

TEST(MicrophoneEncoder, CreatesTheEncoderWithTheFixedSettings) {
    // Only the bitrate and loss come from the arguments; rate 48000, VOIP, complexity 10, voice
    // signal, in-band FEC on and DTX off are fixed.
    VoiceEncoder encoder(24000, 15);
    OpusEncoder* native = encoder.native();
    EXPECT_EQ(get(native, OPUS_GET_SAMPLE_RATE_REQUEST), 48000);
    EXPECT_EQ(get(native, OPUS_GET_APPLICATION_REQUEST), OPUS_APPLICATION_VOIP);
    EXPECT_EQ(get(native, OPUS_GET_BITRATE_REQUEST), 24000);
    EXPECT_EQ(get(native, OPUS_GET_COMPLEXITY_REQUEST), 10);
    EXPECT_EQ(get(native, OPUS_GET_SIGNAL_REQUEST), OPUS_SIGNAL_VOICE);
    EXPECT_EQ(get(native, OPUS_GET_INBAND_FEC_REQUEST), 1);
    EXPECT_EQ(get(native, OPUS_GET_PACKET_LOSS_PERC_REQUEST), 15);
    EXPECT_EQ(get(native, OPUS_GET_DTX_REQUEST), 0);
}

TEST(MicrophoneEncoder, ASettingTheCodecRejectsKeepsItsDefault) {
    // A loss of -5 is outside the codec's 0 to 100 range. The encoder keeps loss at 0 while the
    // bitrate is still applied, and encoding 960 samples (20 ms at 48 kHz) still gives a packet.
    VoiceEncoder encoder(32000, -5);
    EXPECT_EQ(get(encoder.native(), OPUS_GET_PACKET_LOSS_PERC_REQUEST), 0);
    EXPECT_EQ(get(encoder.native(), OPUS_GET_BITRATE_REQUEST), 32000);
    std::vector<float> silence(960, 0.0f);
    EXPECT_FALSE(encoder.encode(silence.data()).empty());
}

TEST(MicrophoneEncoder, ASineComesBackAtAboutItsLevel) {
    VoiceEncoder encoder(32000, 10);
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    ASSERT_EQ(error, OPUS_OK);

    const double amplitude = 0.5;
    std::vector<float> frame(960), decoded(960);
    double sumSquares = 0;
    int measured = 0;
    // The phase runs on from f * 960 + i, so the 25 frames form one continuous 440 Hz tone.
    for (int f = 0; f < 25; ++f) {
        for (int i = 0; i < 960; ++i)
            frame[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 440.0 * (f * 960 + i) / 48000.0));
        Bytes packet = encoder.encode(frame.data());
        ASSERT_GE(packet.size(), 1u);
        // 1275 bytes is the largest packet Opus produces for a single frame.
        ASSERT_LE(packet.size(), 1275u);
        int samples = opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()), decoded.data(),
                                        960, 0);
        ASSERT_EQ(samples, 960);
        if (f < 5) continue;  // the codec settles in its first frames
        for (float s : decoded) sumSquares += double(s) * s;
        measured += 960;
    }
    opus_decoder_destroy(decoder);
    // Only the 20 frames after the first five count, 19200 samples. A sine's RMS is its amplitude
    // over √2, about 0.354 here, and the decoded level must lie within 1 dB of it.
    double rms = std::sqrt(sumSquares / measured);
    double expected = amplitude / std::sqrt(2.0);
    EXPECT_NEAR(20 * std::log10(rms / expected), 0.0, 1.0);
}

TEST(MicrophoneEncoder, ValuesBeyondThirtyTwoBitsAreRefused) {
    // 2^40 does not fit a 32-bit bitrate and -2^33 does not fit a 32-bit loss, so each pair must
    // make the constructor throw.
    for (auto [bitrate, loss] : {std::pair<std::int64_t, std::int64_t>{std::int64_t(1) << 40, 10},
                                 {32000, -(std::int64_t(1) << 33)}}) {
        try {
            VoiceEncoder encoder(bitrate, loss);
            ADD_FAILURE() << "created with " << bitrate << ", " << loss;
        } catch (const OpusError& e) {
            EXPECT_EQ(e.stage(), "opus_encoder_create");
            EXPECT_EQ(e.code(), OPUS_BAD_ARG);
            // The message is the stage, " failed: " and opus_strerror of the code, the same form
            // the next test checks for other codes.
            EXPECT_STREQ(e.what(), "opus_encoder_create failed: invalid argument");
        }
    }
}

TEST(MicrophoneOpusError, DescribesTheStageAndTheCodecText) {
    EXPECT_EQ(std::string(OpusError("opus_encoder_create", -1).what()),
              std::string("opus_encoder_create failed: ") + opus_strerror(-1));
    EXPECT_EQ(std::string(OpusError("opus_encode_float", 0).what()), "opus_encode_float failed: success");
}

}  // namespace
}  // namespace tessavane
