// The frame path runs on the sound system's real-time thread, where an
// allocation can stall capture. This binary counts every allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "features/microphone/audio_capture.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "support/allocation_counter.h"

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
    long before = testing::allocationCount();
    feed();
    EXPECT_EQ(testing::allocationCount() - before, 0);

    feedConverted();
    before = testing::allocationCount();
    long framesBefore = frames;
    feedConverted();
    EXPECT_EQ(testing::allocationCount() - before, 0);
    EXPECT_GT(frames, framesBefore);
}

}  // namespace
}  // namespace tessavane
