// A relay that records what the PC sends and plays it back to the link after
// the PC has gone silent: nothing of it may count as the PC speaking.
#include <gtest/gtest.h>

#include <atomic>

#include "core/cli/headless.h"
#include "core/link/sender.h"
#include "core/wire/header.h"
#include "link_test_support.h"
#include "receiver.h"
#include "replaying_proxy.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using test_peer::Receiver;

TEST(SenderReplay, ReplayedDatagramsReachNoCallbackAndTheHostShowsAsNotAnswering) {
    const Bytes key(32, 0x3D);
    Receiver receiver({.key = key});
    std::string error;
    const auto pcPort = receiver.start(&error);
    ASSERT_TRUE(pcPort) << error;
    ReplayingProxy proxy(*pcPort);

    Lines lines;
    auto sender = Sender::create({"127.0.0.1", proxy.port()}, key, "Replay Rig", {.print = lines.sink()});
    std::atomic<int> outputs = 0, haptics = 0, bulk = 0;
    sender->setOnDeviceOutput([&](std::uint8_t, const Bytes&) { ++outputs; });
    sender->setOnHaptic([&](const Wire::Haptics::Block&) { ++haptics; });
    sender->setOnBulkPacket([&](Wire::PacketType, const Bytes&) { ++bulk; });
    sender->start();

    // The PC answers, rumbles, plays haptics and sends a bulk packet, all recorded on the way.
    sender->sendHello();
    ASSERT_TRUE(eventually([&] { return sender->lastPongAt().has_value(); }));
    const std::int16_t samples[4] = {1, -1, 2, -2};
    receiver.sendDeviceOutput(0, Bytes{0x02, 0x40});
    receiver.sendHaptic(0, 2, 0, samples);
    receiver.sendSealed(Wire::PacketType::bulkAck, Bytes(12, 0));
    ASSERT_TRUE(eventually([&] { return outputs == 1 && haptics == 1 && bulk == 1; }));
    ASSERT_EQ(sender->replaysDropped(), 0u);

    // The PC goes silent; the relay plays its recordings back ten times a second.
    receiver.setAnswersHellos(false);
    const auto recorded = proxy.recorded();
    ASSERT_GE(recorded, 4u);
    proxy.startReplaying(100ms);

    CLI::StatisticsCounts previous;
    std::string line;
    const bool gaveUp = eventually(
        [&] {
            sender->sendHello();
            line = CLI::statisticsLine(sender->snapshot(), 0, false, previous, Sender::WallClock::now());
            return line.find("the host is not answering") != std::string::npos;
        },
        CLI::statisticsInterval + 3s);
    EXPECT_TRUE(gaveUp) << line;
    EXPECT_GE(proxy.replayed(), 10u);
    EXPECT_GE(sender->replaysDropped(), recorded);
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(haptics, 1);
    EXPECT_EQ(bulk, 1);
    EXPECT_EQ(sender->deviceOutputsReceived(), 1u);
    EXPECT_EQ(sender->hapticBlocksReceived(), 1u);
}

}  // namespace
}  // namespace tessavane
