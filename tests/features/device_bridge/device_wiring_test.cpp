// When the runtime keeps a device bridge, and what it tells it.
#include <gtest/gtest.h>

#include <thread>

#include "core/link/sender.h"
#include "fake_pc.h"
#include "features/devices/bridge/device_wiring.h"
#include "features/devices/hid_identity.h"
#include "platform/fake/fake_hid.h"
#include "features/devices/gamepad_output.h"
#include "support/eventually.h"
#include "support/waiting_thread.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using testing_support::FakePC;
using Type = Wire::PacketType;

using testing::eventually;

// A 64-byte report, zero except bytes 0 and 8. The tests only need it to arrive at the bridge as
// input from the pad.
Bytes inputReport() {
    Bytes report(64, 0);
    report[0] = 0x01;
    report[8] = 0x08;
    return report;
}

class DeviceWiringTest : public ::testing::Test {
protected:
    // Members start in the order they are declared, not the order listed here. So `key` is ready
    // before `pc(key)`, and `platform` is set before `options()` reads it for `wiring`. The config
    // forwards only this pad, by its identity description. The sender seals with the same key to
    // the fake PC's port, so the PC can open what it receives.
    DeviceWiringTest() : pc(key), wiring(options()) {
        platform->add(pad);
        config.gamepad = true;
        config.forwardedDevices = std::vector<std::string>{identityOf(*pad).description()};
        SenderOptions senderOptions;
        senderOptions.print = [](const std::string&) {};
        sender = Sender::create({"127.0.0.1", pc.port()}, key, "Test Rig", senderOptions);
        sender->start();
    }
    // Stopped here so that no send is still running while the fake PC and its socket are torn
    // down.
    ~DeviceWiringTest() override { sender->stop(); }

    DeviceBridge::Options options() {
        DeviceBridge::Options o;
        o.platform = platform;
        // Haptics players are built from a null source. Printing is silenced, as it is for the
        // sender.
        o.makeHaptics = hapticPlayerFactory(nullptr);
        o.print = [](const std::string&) {};
        return o;
    }

    const Bytes key = Bytes(32, 0x33);
    FakePC pc;
    std::shared_ptr<FakeHIDPlatform> platform = std::make_shared<FakeHIDPlatform>();
    std::shared_ptr<FakeHIDDevice> pad = FakeHIDDevice::dualSense(1, 0x100, 0, "A");
    DeviceWiring wiring;
    Config config;
    std::shared_ptr<Sender> sender;
};

// With no sender, an observer still gets a reading bridge, which is not forwarding. Input reaches
// its live state. The last end drops the bridge and closes the pad.
TEST_F(DeviceWiringTest, AnObserverKeepsABridgeWithoutASenderUntilItLeaves) {
    wiring.beginObservation(config, nullptr);
    auto bridge = wiring.devices();
    ASSERT_TRUE(bridge);
    EXPECT_FALSE(bridge->snapshot().forwarding);
    ASSERT_TRUE(eventually([&] { return pad->isReading(); }));
    ASSERT_TRUE(pad->deliverInput(inputReport()));
    EXPECT_TRUE(eventually([&] { return bridge->liveState(0).has_value(); }));

    wiring.endObservation(config, nullptr);
    EXPECT_FALSE(wiring.devices());
    EXPECT_FALSE(pad->isOpen());
    wiring.endObservation(config, nullptr);  // more ends than begins change nothing
    EXPECT_EQ(wiring.observers(), 0);
}

// Each case removes one thing forwarding needs: the switch set to true, a selected device, or a
// sender. Reconciling alone must leave no bridge. An observer gets a non-forwarding bridge that
// goes away when it ends.
TEST_F(DeviceWiringTest, NoBridgeWithoutForwardingOrObservers) {
    struct Case {
        const char* name;
        std::optional<bool> gamepad;
        std::vector<std::string> selected;
        bool withSender;
    };
    const Case cases[] = {
        {"switch off", false, {identityOf(*pad).description()}, true},
        {"switch absent", std::nullopt, {identityOf(*pad).description()}, true},
        {"nothing selected", true, {}, true},
        {"no link", true, {identityOf(*pad).description()}, false},
    };
    for (const auto& c : cases) {
        config.gamepad = c.gamepad;
        config.forwardedDevices = c.selected;
        wiring.reconcile(config, c.withSender ? sender : nullptr);
        EXPECT_FALSE(wiring.devices()) << c.name;
        wiring.beginObservation(config, c.withSender ? sender : nullptr);
        ASSERT_TRUE(wiring.devices()) << c.name;
        EXPECT_FALSE(wiring.devices()->snapshot().forwarding) << c.name;
        wiring.endObservation(config, c.withSender ? sender : nullptr);
        EXPECT_FALSE(wiring.devices()) << c.name;
    }
}

TEST_F(DeviceWiringTest, ForwardingFollowsTheSenderAndReleaseTellsThePc) {
    wiring.reconcile(config, sender);
    auto bridge = wiring.devices();
    ASSERT_TRUE(bridge);
    EXPECT_TRUE(bridge->snapshot().forwarding);
    auto attach = pc.receive(Type::deviceAttach);
    ASSERT_TRUE(attach);
    // The attach begins with byte 0, the number of the first slot.
    EXPECT_EQ(attach->payload[0], 0);

    // The runtime stops: devices released on the PC, then the bridge goes with the sender.
    wiring.releaseAll();
    auto detach = pc.receive(Type::deviceDetach);
    ASSERT_TRUE(detach);
    // The detach payload is just the slot number.
    EXPECT_EQ(detach->payload, Bytes{0});
    wiring.reconcile(config, nullptr);
    EXPECT_FALSE(wiring.devices());
    EXPECT_FALSE(pad->isOpen());
}

// The observer starts before the sender, so one bridge serves both. After the observer leaves, the
// bridge keeps forwarding but must stop keeping live state. One report since the last tick reads
// as a rate of 1.0.
TEST_F(DeviceWiringTest, AnObserverWhoLeavesNoLongerGetsLiveStateFromAForwardingBridge) {
    wiring.beginObservation(config, nullptr);
    wiring.reconcile(config, sender);  // the runtime starts: the same bridge now forwards
    auto bridge = wiring.devices();
    ASSERT_TRUE(bridge);
    EXPECT_TRUE(bridge->snapshot().forwarding);
    ASSERT_TRUE(pc.receive(Type::deviceAttach));

    wiring.endObservation(config, sender);
    ASSERT_EQ(wiring.devices(), bridge);
    ASSERT_TRUE(pad->deliverInput(inputReport()));
    ASSERT_TRUE(pc.receive(Type::deviceInput));
    EXPECT_FALSE(bridge->liveState(0)) << "the observer was counted twice";
    wiring.tick();
    EXPECT_EQ(bridge->snapshot().devices.at(0).reportRate, 1.0);
}

TEST_F(DeviceWiringTest, TheBridgeLetGoDuringAWriteEndsAfterItAndNotOnItsOwnQueue) {
    wiring.reconcile(config, sender);
    std::weak_ptr<DeviceBridge> bridge = wiring.devices();
    // Receiving the attach also records the sender's address, room and session, which the
    // following `pc.send` needs.
    ASSERT_TRUE(pc.receive(Type::deviceAttach));
    pad->holdNextWrite();
    GamepadOutput light;
    light.lightbar = GamepadOutput::Color{9, 8, 7};
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, light.encoded()));
    ASSERT_TRUE(eventually([&] { return pad->writesUnderWay() == 1; }));

    // Turning the switch off from another thread must block while the held write is under way.
    // Until then the pad must stay open and the bridge must stay alive.
    testing::WaitingThread off([&] {
        config.gamepad = false;
        wiring.reconcile(config, sender);
    });
    ASSERT_TRUE(off.asleep()) << "the bridge was let go without waiting for the write";
    EXPECT_TRUE(pad->isOpen()) << "closed under a write";
    pad->releaseWrite();
    off.join();
    EXPECT_TRUE(bridge.expired());
    EXPECT_FALSE(pad->isOpen());
    EXPECT_EQ(pad->writes(), std::vector<Bytes>{light.encoded()});
}

}  // namespace
}  // namespace tessavane
