// The per-frame cost on the capture thread: a 20 ms buffer becomes a frame
// (conversion, gain, peak) and an Opus packet. Encoding alone is the floor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "features/microphone/audio_capture.h"
#include "features/microphone/voice_encoder.h"
#include "platform/fake_audio/fake_audio_system.h"

namespace tessavane {
namespace {

constexpr int kFrames = 50;  // one second of speech-like tone, cycled

std::vector<float> tone(std::size_t samples, double rate) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        double t = i / rate;
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * 1330 * t));
    }
    return out;
}

// Each iteration hands the capture the next 960 samples of 48 kHz mono float.
void deliverNativeFrames(benchmark::State& state, platform::FakeAudioSystem& system) {
    auto samples = tone(960 * kFrames, 48000);
    platform::AudioFormat format{48000, 1, true, platform::SampleEncoding::float32, 5};
    int frame = 0;
    for (auto _ : state) {
        system.deliver(platform::AudioBuffer{samples.data() + 960 * frame, 960, format});
        frame = (frame + 1) % kFrames;
    }
}

void BM_OpusEncodeOnly(benchmark::State& state) {
    VoiceEncoder encoder(32000, 10);
    auto samples = tone(960 * kFrames, 48000);
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(samples.data() + 960 * frame));
        frame = (frame + 1) % kFrames;
    }
}
BENCHMARK(BM_OpusEncodeOnly);

// One 48 kHz mono float buffer of 960 samples per iteration: no conversion.
void BM_FramePathNative(benchmark::State& state) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    VoiceEncoder encoder(32000, 10);
    std::size_t bytes = 0;
    AudioCapture capture(system, 1.5f, [&](const float* samples, float peak) {
        benchmark::DoNotOptimize(peak);
        bytes += encoder.encode(samples).size();
    });
    capture.start(std::nullopt);
    deliverNativeFrames(state, *system);
    state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
BENCHMARK(BM_FramePathNative);

// 20 ms of 44.1 kHz stereo int16 per iteration: through the converter.
void BM_FramePathConverted(benchmark::State& state) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    VoiceEncoder encoder(32000, 10);
    AudioCapture capture(system, 1.5f, [&](const float* samples, float peak) {
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(encoder.encode(samples));
    });
    capture.start(std::nullopt);
    auto mono = tone(882 * kFrames, 44100);
    std::vector<std::int16_t> stereo(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<std::int16_t>(std::lround(mono[i] * 32767));
    platform::AudioFormat format{44100, 2, true, platform::SampleEncoding::int16, 3};
    int frame = 0;
    for (auto _ : state) {
        system->deliver(platform::AudioBuffer{stereo.data() + 2 * 882 * frame, 882, format});
        frame = (frame + 1) % kFrames;
    }
}
BENCHMARK(BM_FramePathConverted);

// The frame cutting alone (gain and peak, no encoding).
void BM_FrameCutOnly(benchmark::State& state) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    float sum = 0;
    AudioCapture capture(system, 1.5f, [&](const float*, float peak) { sum += peak; });
    capture.start(std::nullopt);
    deliverNativeFrames(state, *system);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FrameCutOnly);

}  // namespace
}  // namespace tessavane
