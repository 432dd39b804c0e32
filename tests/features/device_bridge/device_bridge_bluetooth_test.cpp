// Controllers on Bluetooth forwarded in their wired form: the bridge on the
// fake platform's Bluetooth DualSense, with a real sender talking to a
// loopback socket that plays the PC.
#include <gtest/gtest.h>

#include <mutex>

#include "core/link/sender.h"
#include "core/wire/device_channel.h"
#include "core/wire/haptics.h"
#include "fake_pc.h"
#include "features/devices/bluetooth/bluetooth_reports.h"
#include "features/devices/bluetooth/wired_model.h"
#include "features/devices/bridge/device_bridge.h"
#include "features/devices/gamepad_output.h"
#include "platform/fake/fake_hid.h"
#include "support/eventually.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing_support::FakePC;
using Kind = Wire::DeviceChannel::DescriptorKind;
using Type = Wire::PacketType;

const auto& kDualSense = *bluetooth::WiredModel::find(0x054C, 0x0CE6);

// A full input report as the controller sends it on Bluetooth, with the left stick at x.
Bytes bluetoothInput(std::uint8_t x) {
    Bytes report(bluetooth::kBluetoothReportLength, 0);
    report[0] = 0x31;
    report[2] = x;
    report[9] = 0x08;  // d-pad released
    bluetooth::sealCRC(bluetooth::kInputPrefix, report);
    return report;
}

// The same state as the controller sends it on a cable.
Bytes usbInput(std::uint8_t x) {
    Bytes report(64, 0);
    report[0] = 0x01;
    report[1] = x;
    report[8] = 0x08;
    return report;
}

// The fake controller's feature report as the PC must get it: its contents
// (ID + position), and zeros where the Bluetooth CRC was.
Bytes usbFeature(std::uint8_t id, std::size_t length) {
    Bytes report(length, 0);
    report[0] = id;
    for (std::size_t i = 1; i + 4 < length; ++i) report[i] = std::uint8_t(id + i);
    return report;
}

class CountingHaptics final : public DeviceHaptics {
public:
    bool play(const Wire::Haptics::Block&) override {
        std::lock_guard guard(lock);
        ++blocks;
        return false;
    }
    void stop() override {}
    Status status() const override { return {}; }
    bool isPlaying() const override { return false; }
    std::optional<Clock::time_point> lastBlockAt() const override { return std::nullopt; }
    int played() const {
        std::lock_guard guard(lock);
        return blocks;
    }

    mutable std::mutex lock;
    int blocks = 0;
};

class BluetoothBridgeTest : public ::testing::Test {
protected:
    BluetoothBridgeTest() : pc(key) {
        L::select(AppLanguage::en);
        SenderOptions senderOptions;
        senderOptions.print = [](const std::string&) {};
        sender = Sender::create({"127.0.0.1", pc.port()}, key, "Test Rig", senderOptions);
        sender->start();
        platform->add(controller);
    }

    ~BluetoothBridgeTest() override {
        if (bridge) bridge->stop();
        sender->stop();
    }

    void start() {
        DeviceBridge::Options options;
        options.platform = platform;
        options.makeHaptics = [this](const HIDDevice&) {
            auto haptics = std::make_shared<CountingHaptics>();
            std::lock_guard guard(lock);
            players.push_back(haptics);
            return haptics;
        };
        options.print = [](const std::string&) {};
        bridge = DeviceBridge::create(std::move(options));
        // What --forward 054c:0ce6 and --gamepad choose.
        bridge->start(sender, true, {*DeviceIdentity::parse("054C:0CE6")});
    }

    std::optional<DeviceBridge::DeviceStatus> slot(std::uint8_t number) const {
        for (const auto& device : bridge->snapshot().devices)
            if (device.number == number) return device;
        return std::nullopt;
    }

    std::shared_ptr<CountingHaptics> player(std::size_t i) {
        std::lock_guard guard(lock);
        return i < players.size() ? players[i] : nullptr;
    }

    const Bytes key = Bytes(32, 0x5A);
    FakePC pc;
    std::shared_ptr<Sender> sender;
    std::shared_ptr<FakeHIDPlatform> platform = std::make_shared<FakeHIDPlatform>();
    std::shared_ptr<FakeHIDDevice> controller = FakeHIDDevice::bluetoothDualSense(41, 0x410, "a0:b1:c2:d3:e4:f5");
    std::shared_ptr<DeviceBridge> bridge;
    std::mutex lock;
    std::vector<std::shared_ptr<CountingHaptics>> players;
};

TEST_F(BluetoothBridgeTest, IsAnnouncedToThePcAsTheSameModelOnUSB) {
    start();
    const std::vector<Wire::DeviceChannel::Descriptor> expected{
        {Kind::device, kDualSense.deviceDescriptor()},
        {Kind::configuration, kDualSense.configurationDescriptor()},
        {Kind::hidReport, kDualSense.reportDescriptor()},
        {Kind::featureReport, usbFeature(0x20, 64)},
        {Kind::featureReport, usbFeature(0x09, 20)},
        {Kind::featureReport, usbFeature(0x05, 41)},
    };
    const auto attach = pc.receive(Type::deviceAttach);
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->payload, Wire::DeviceChannel::attachPayload(0, expected));
    // Asked for its calibration on opening, which switches it to its full report.
    ASSERT_FALSE(controller->featureReads().empty());
    EXPECT_EQ(controller->featureReads().front(), 0x05);

    const auto status = bridge->snapshot();
    ASSERT_EQ(status.devices.size(), 1u);
    EXPECT_EQ(status.devices[0].transport, "Bluetooth");
    EXPECT_EQ(status.devices[0].profileName, std::optional<std::string>("DualSense"));
    EXPECT_EQ(status.devices[0].hapticError, std::optional<std::string>(L::t("devices.haptics.needsCable")));
    EXPECT_FALSE(status.devices[0].lastError);
    ASSERT_EQ(status.available.size(), 1u);
    EXPECT_EQ(status.available[0].eligibility, DeviceEligibility::eligible);
    EXPECT_EQ(status.available[0].transport, "Bluetooth");
    EXPECT_EQ(status.available[0].forwardedAs, std::optional<std::uint8_t>(0));
}

TEST_F(BluetoothBridgeTest, InputIsForwardedInTheUSBLayoutAndDamagedReportsAreCountedNeverSent) {
    start();
    ASSERT_TRUE(pc.receive(Type::deviceAttach));
    auto damaged = bluetoothInput(2);
    damaged[30] ^= 0x04;
    auto cut = bluetoothInput(3);
    cut.resize(50);
    for (const auto& report : {bluetoothInput(1), damaged, cut, bluetoothInput(4)})
        ASSERT_TRUE(controller->deliverInput(report));

    // Indexes 0 and 1: nothing came between the two whole reports.
    for (auto [index, x] : {std::pair<std::uint32_t, std::uint8_t>{0, 1}, {1, 4}}) {
        const auto datagram = pc.receive(Type::deviceInput);
        ASSERT_TRUE(datagram) << index;
        EXPECT_EQ(datagram->payload, Wire::DeviceChannel::inputPayload(0, index, usbInput(x)));
    }
    ASSERT_TRUE(eventually([&] { return slot(0) && slot(0)->reportsForwarded == 2; }));
    bridge->tick();
    EXPECT_EQ(slot(0)->reportsDropped, 2u);
}

TEST_F(BluetoothBridgeTest, OutputFromThePcIsWrittenAsASealedBluetoothReportAndCalmedOnUnplug) {
    start();
    ASSERT_TRUE(pc.receive(Type::deviceAttach));
    GamepadOutput output;
    output.rumbleLeft = 200;
    output.lightbar = GamepadOutput::Color{0, 255, 0};
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, output.encoded()));
    ASSERT_TRUE(eventually([&] { return controller->writes().size() == 1; }));
    const auto written = controller->writes()[0];
    ASSERT_EQ(written.size(), 78u);
    EXPECT_EQ(written[0], 0x31);
    EXPECT_TRUE(bluetooth::hasValidCRC(bluetooth::kOutputPrefix, written));
    EXPECT_EQ(written[3 + 3], 200) << "strong motor";
    ASSERT_TRUE(eventually([&] { return slot(0) && slot(0)->attachAcknowledged; }));

    // Gone to sleep or out of range: it leaves like an unplugged cable, and nothing keeps rumbling.
    platform->remove(41);
    const auto detach = pc.receive(Type::deviceDetach);
    ASSERT_TRUE(detach);
    EXPECT_EQ(detach->payload, Wire::DeviceChannel::detachPayload(0));
    ASSERT_TRUE(eventually([&] { return controller->writes().size() == 2 && !controller->isOpen(); }));
    const auto calm = controller->writes()[1];
    ASSERT_EQ(calm.size(), 78u);
    EXPECT_EQ(calm[0], 0x31);
    EXPECT_TRUE(bluetooth::hasValidCRC(bluetooth::kOutputPrefix, calm));
    EXPECT_EQ(calm[3] & 0x03, 0x03) << "motors set";
    EXPECT_EQ(calm[3 + 3], 0);
    EXPECT_EQ(calm[3 + 2], 0);
}

TEST_F(BluetoothBridgeTest, HapticBlocksForTheWirelessControllerAreDroppedAndTheCabledOneStillPlays) {
    platform->add(FakeHIDDevice::dualSense(42, 0x420));
    start();
    ASSERT_TRUE(pc.receive(Type::deviceAttach));
    ASSERT_TRUE(pc.receive(Type::deviceAttach));
    // Found first, so in slot 0 with the first player.
    ASSERT_EQ(slot(0)->transport, "Bluetooth");
    ASSERT_EQ(slot(1)->transport, "USB");

    const std::int16_t samples[8] = {100, 100, 100, 100, 100, 100, 100, 100};
    auto block = [&](std::uint8_t device, std::uint32_t index) {
        pc.send(Type::haptic, Wire::Haptics::encode(device, 4, index, samples));
    };
    block(0, 0);
    block(1, 0);
    // One queue feeds every player in order: once the cabled one has its block, the other was decided.
    ASSERT_TRUE(eventually([&] { return player(1) && player(1)->played() == 1; }));
    EXPECT_EQ(player(0)->played(), 0);

    // The tick copies the players' figures on that queue; a block behind it shows it has run.
    bridge->tick();
    block(1, 1);
    ASSERT_TRUE(eventually([&] { return player(1)->played() == 2; }));
    EXPECT_EQ(slot(0)->hapticError, std::optional<std::string>(L::t("devices.haptics.needsCable")));
    EXPECT_FALSE(slot(1)->hapticError);
}

}  // namespace
}  // namespace tessavane
