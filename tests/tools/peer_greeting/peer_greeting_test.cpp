#include <gtest/gtest.h>

#include <mutex>

#include "core/link/sender.h"
#include "link_test_support.h"
#include "receiver.h"

namespace tessavane {
namespace {

using testing_support::eventually;
using test_peer::Receiver;

// A PC set to greet each device it acknowledges with an output report sends
// it once per attach, however often the attach repeats, and again once the
// device has been detached and attached anew.
TEST(PeerGreeting, OncePerAttachAndAgainAfterADetach) {
    const Bytes key(32, 0x3D);
    const Bytes greeting{0x02, 0x03, 0x04, 0x60};
    Receiver::Settings settings;
    settings.key = key;
    settings.outputOnAttach = greeting;
    Receiver pc(settings);
    std::string error;
    const auto port = pc.start(&error);
    ASSERT_TRUE(port) << error;
    auto link = Sender::create({"127.0.0.1", *port}, key, "Test Rig", {});
    link->start();

    std::mutex lock;
    std::vector<std::pair<std::uint8_t, Bytes>> outputs;
    std::vector<std::uint8_t> acks;
    link->setOnDeviceOutput([&](std::uint8_t device, const Bytes& report) {
        std::lock_guard guard(lock);
        outputs.emplace_back(device, report);
    });
    link->setOnDeviceAck([&](std::uint8_t device) {
        std::lock_guard guard(lock);
        acks.push_back(device);
    });
    auto ackCount = [&] {
        std::lock_guard guard(lock);
        return acks.size();
    };
    const Wire::DeviceChannel::Descriptor descriptors[] = {{Wire::DeviceChannel::DescriptorKind::device, {0x12, 1}}};
    auto attach = [&](std::uint8_t device) {
        const auto before = ackCount();
        link->sendDeviceAttach(device, descriptors);
        ASSERT_TRUE(eventually([&] { return ackCount() > before; })) << "no acknowledgement for device " << int(device);
    };

    attach(1);
    attach(1);  // repeated, as the bridge does until it hears the acknowledgement
    attach(2);
    link->sendDeviceDetach(1);
    attach(1);
    // One datagram behind the last greeting: once it is in, every greeting due has arrived.
    pc.sendDeviceOutput(3, Bytes{0x02});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !outputs.empty() && outputs.back().first == 3;
    }));

    std::lock_guard guard(lock);
    const std::vector<std::pair<std::uint8_t, Bytes>> expected{{1, greeting}, {2, greeting}, {1, greeting}, {3, {0x02}}};
    EXPECT_EQ(outputs, expected);
}

}  // namespace
}  // namespace tessavane
