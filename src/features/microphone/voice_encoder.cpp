/*
 * Wraps one libopus encoder for mono 48 kHz voice. The constructor checks that both numbers fit in
 * 32 bits, creates the encoder and applies the fixed settings. encode turns each 960-sample frame
 * into one packet through a reusable output buffer, and the destructor frees the encoder.
 */
#include "features/microphone/voice_encoder.h"

#include <opus.h>

#include <limits>

namespace tessavane {
namespace {

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<opus_int32>::min() && value <= std::numeric_limits<opus_int32>::max();
}

}  // namespace

VoiceEncoder::VoiceEncoder(std::int64_t bitrate, std::int64_t expectedLossPercent) {
    // An out-of-range value is reported as OPUS_BAD_ARG from opus_encoder_create, so every
    // construction failure has one error shape, and the 32-bit casts below rely on this check.
    if (!fitsInt32(bitrate) || !fitsInt32(expectedLossPercent)) throw OpusError("opus_encoder_create", OPUS_BAD_ARG);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(sampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder || error != OPUS_OK) {
        if (encoder) opus_encoder_destroy(encoder);
        throw OpusError("opus_encoder_create", error);
    }
    // A value the codec rejects leaves that setting at its default; the
    // encoder still works, so the results are not checked.
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate)));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(static_cast<opus_int32>(expectedLossPercent)));
    opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
    encoder_ = encoder;
}

VoiceEncoder::~VoiceEncoder() {
    if (encoder_) opus_encoder_destroy(encoder_);
}

Bytes VoiceEncoder::encode(const float* samples) {
    // 960 samples at 48 000 Hz is a 20 ms frame. The packet is written into out_, capped at 1275
    // bytes, and a result below 1 is a libopus error code.
    opus_int32 length = opus_encode_float(encoder_, samples, frameSamples, out_.data(), maxPacketBytes);
    if (length < 1) throw OpusError("opus_encode_float", length);
    return Bytes(out_.begin(), out_.begin() + length);
}

}  // namespace tessavane
