// The render callback's cost per 256-frame request on a four-channel card,
// the size a sound server typically asks for at low latency.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "features/devices/haptics/haptic_player.h"
#include "platform/fake_haptics/fake_haptic_output.h"

namespace tessavane {
namespace {

constexpr int kFrames = 256;

struct Rig {
    std::shared_ptr<platform::FakeHapticOutput> output = std::make_shared<platform::FakeHapticOutput>();
    std::unique_ptr<HapticPlayer> player;
    Wire::Haptics::Block block;
    std::vector<float> buffer = std::vector<float>(4 * kFrames);

    Rig() {
        output->sinkList = {{"ds", "DualSense", 4, 0x054C, 0x0CE6, std::nullopt}};
        output->framesPulledAtOpen = 1;
        player = std::make_unique<HapticPlayer>(output, 0x054C, 0x0CE6, 0);
        block.channels = 4;
        block.samples.assign(4 * kFrames, 1200);
        for (int i = 0; i < 4; ++i) next();
    }
    void next() {
        player->play(block);
        ++block.index;
    }
};

// Rendering from a ring that holds enough; the blocks that refill it, 16 at a
// time so the pauses cost little, are not timed.
void BM_Render256(benchmark::State& state) {
    Rig rig;
    int left = 4;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            for (left = 0; left < 16; ++left) rig.next();
            state.ResumeTiming();
        }
        --left;
        rig.output->pullInto(rig.buffer.data(), kFrames);
        benchmark::DoNotOptimize(rig.buffer.data());
    }
    state.counters["underruns"] = static_cast<double>(rig.player->status().underruns);
}
BENCHMARK(BM_Render256);

// One block in and one render out, as the steady state pairs them.
void BM_PlayAndRender256(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.next();
        rig.output->pullInto(rig.buffer.data(), kFrames);
        benchmark::DoNotOptimize(rig.buffer.data());
    }
    state.counters["underruns"] = static_cast<double>(rig.player->status().underruns);
}
BENCHMARK(BM_PlayAndRender256);

// The silent path while the ring refills: the floor the render cannot go below.
void BM_RenderWhileFilling256(benchmark::State& state) {
    Rig rig;
    rig.player->stop();
    rig.next();
    for (auto _ : state) {
        rig.output->pullInto(rig.buffer.data(), kFrames);
        benchmark::DoNotOptimize(rig.buffer.data());
    }
}
BENCHMARK(BM_RenderWhileFilling256);

}  // namespace
}  // namespace tessavane
