// The render runs on the sound output's thread, where an allocation can stall
// the stream and be felt as a stutter. This binary counts every allocation.
#include <gtest/gtest.h>

#include <vector>

#include "features/devices/haptics/haptic_player.h"
#include "platform/fake_haptics/fake_haptic_output.h"
#include "support/allocation_counter.h"

namespace tessavane {
namespace {

TEST(HapticAllocation, RenderingAllocatesNothingWhetherPlayingFillingOrRunningDry) {
    auto output = std::make_shared<platform::FakeHapticOutput>();
    output->sinkList = {{"ds", "DualSense", 4, 0x054C, 0x0CE6, std::nullopt}};
    HapticPlayer player(output, 0x054C, 0x0CE6, 0);

    Wire::Haptics::Block block;
    block.channels = 4;
    block.samples.assign(4 * 240, 1000);
    std::vector<float> buffer(4 * 256);

    for (std::uint32_t i = 0; i < 8; ++i) {
        block.index = i;
        player.play(block);
    }
    long before = testing::allocationCount();
    ASSERT_TRUE(output->pullInto(buffer.data(), 256));  // the first render cuts the backlog
    ASSERT_TRUE(output->pullInto(buffer.data(), 256));  // plays
    EXPECT_EQ(buffer[2], 1000 / 32768.0f);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(output->pullInto(buffer.data(), 256));  // runs dry, then refills
    EXPECT_EQ(testing::allocationCount() - before, 0);
    EXPECT_EQ(player.status().underruns, 1u);
}

}  // namespace
}  // namespace tessavane
