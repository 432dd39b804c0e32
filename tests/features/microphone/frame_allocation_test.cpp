// The frame path runs on the sound system's real-time thread, where an
// allocation can stall capture. This binary counts every allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "features/microphone/audio_capture.h"
#include "platform/fake_audio/fake_audio_system.h"

namespace {
std::atomic<long> allocations{0};
}

// GCC sees malloc'd memory reach free through the replaced operators and warns; that pairing is the point.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tessavane {
namespace {

TEST(MicrophoneAllocation, SteadyCaptureAllocatesNothingPerFrame) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    long frames = 0;
    float peaks = 0;
    AudioCapture capture(system, 1.5f, [&](const float*, float peak) {
        ++frames;
        peaks += peak;
    });
    capture.start(std::nullopt);

    std::vector<float> native(1024, 0.25f);
    std::vector<std::int16_t> stereo(2 * 882, 8192);
    platform::AudioBuffer converted{stereo.data(), 882, {44100, 2, true, platform::SampleEncoding::int16, 3}};
    auto feed = [&] {
        for (int i = 0; i < 50; ++i) system->deliver(native);
    };
    auto feedConverted = [&] {
        for (int i = 0; i < 50; ++i) system->deliver(converted);
    };

    feed();  // warm-up: buffers reach their working size
    long before = allocations.load();
    feed();
    EXPECT_EQ(allocations.load() - before, 0);

    feedConverted();
    before = allocations.load();
    long framesBefore = frames;
    feedConverted();
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_GT(frames, framesBefore);
}

}  // namespace
}  // namespace tessavane
