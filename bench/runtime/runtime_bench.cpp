// The runtime's frame handler on the capture thread: a frame becomes an Opus
// packet, is sealed and leaves the socket for a receiver on loopback. Opus
// encoding alone is the floor. The latency runs from the frame reaching the
// capture to its datagram being read on the other end. A frame after the
// microphone was lost and taken back costs what one did before.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "core/runtime/bridge_runtime.h"
#include "core/wire/header.h"
#include "crypto/crypto.h"
#include "features/microphone/voice_encoder.h"
#include "platform/fake_audio/fake_audio_system.h"

namespace tessavane {
namespace {

constexpr int kFrames = 50;

std::vector<float> tone() {
    std::vector<float> out(960 * kFrames);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / 48000;
        out[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 1330 * t));
    }
    return out;
}

// The PC's end: a socket on loopback that the benchmark reads itself.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;

    Listener() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        timeval wait{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        int buffer = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~Listener() { ::close(fd); }

    // Reads until an audio datagram arrives; false after a second of nothing.
    bool readAudio() {
        std::uint8_t datagram[2048];
        for (int i = 0; i < 16; ++i) {
            const auto got = ::recv(fd, datagram, sizeof datagram, 0);
            if (got <= 0) return false;
            auto header = Wire::Header::decode(ByteView(datagram, std::size_t(got)));
            if (header && header->type == Wire::PacketType::audio) return true;
        }
        return false;
    }
    // Throws away whatever has arrived.
    void drain() {
        std::uint8_t datagram[2048];
        while (::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
        }
    }
};

struct Rig {
    Listener listener;
    std::shared_ptr<platform::FakeAudioSystem> audio = std::make_shared<platform::FakeAudioSystem>();
    std::shared_ptr<BridgeRuntime> runtime;

    Rig() {
        Config config;
        config.target = "127.0.0.1:" + std::to_string(listener.port);
        config.psk = crypto::base64Encode(crypto::randomBytes(32));
        BridgeRuntime::Options options;
        options.audio = audio;
        options.sender.print = [](const std::string&) {};
        options.print = [](const std::string&) {};
        options.captureRetryFirst = std::chrono::milliseconds(10);
        runtime = BridgeRuntime::create(config, "", options);
        runtime->start();
    }
    // The capture ends by itself and the runtime brings a new one; false if it never does.
    bool loseAndRecover() {
        audio->end(platform::AudioSystemError(platform::AudioSystemError::Kind::inputGone, "gone"));
        for (int i = 0; i < 1000 && !runtime->microphoneLost(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (int i = 0; i < 1000 && runtime->microphoneLost(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return runtime->captureDeviceName().has_value() && audio->running();
    }
    ~Rig() { runtime->stop(); }
};

void BM_OpusEncodeOnly(benchmark::State& state) {
    VoiceEncoder encoder(32000, 10);
    const auto samples = tone();
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(samples.data() + 960 * frame));
        frame = (frame + 1) % kFrames;
    }
}
BENCHMARK(BM_OpusEncodeOnly);

// Capture, peak, encode, seal and send per iteration; the receiver is drained now and then.
// With a recovery first, the frames run through the capture the runtime made again.
void BM_RuntimeFrame(benchmark::State& state) {
    Rig rig;
    if (state.range(0) != 0 && !rig.loseAndRecover()) {
        state.SkipWithError("the capture did not come back");
        return;
    }
    const auto samples = tone();
    std::vector<std::vector<float>> frames;
    for (int i = 0; i < kFrames; ++i) frames.emplace_back(samples.begin() + 960 * i, samples.begin() + 960 * (i + 1));
    int frame = 0;
    for (auto _ : state) {
        rig.audio->deliver(frames[std::size_t(frame)]);
        frame = (frame + 1) % kFrames;
        if (frame == 0) {
            state.PauseTiming();
            rig.listener.drain();
            state.ResumeTiming();
        }
    }
    state.counters["sent"] = double(rig.runtime->snapshot().sent);
}
BENCHMARK(BM_RuntimeFrame)->ArgName("afterRecovery")->Arg(0)->Arg(1);

// From the frame reaching the capture to its datagram read on loopback.
void BM_RuntimeFrameLatency(benchmark::State& state) {
    Rig rig;
    const auto samples = tone();
    std::vector<std::vector<float>> frames;
    for (int i = 0; i < kFrames; ++i) frames.emplace_back(samples.begin() + 960 * i, samples.begin() + 960 * (i + 1));
    std::vector<double> micros;
    micros.reserve(100000);
    int frame = 0;
    rig.listener.drain();
    for (auto _ : state) {
        const auto before = std::chrono::steady_clock::now();
        rig.audio->deliver(frames[std::size_t(frame)]);
        if (!rig.listener.readAudio()) {
            state.SkipWithError("no datagram arrived");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
        frame = (frame + 1) % kFrames;
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_RuntimeFrameLatency)->UseRealTime();

}  // namespace
}  // namespace tessavane
