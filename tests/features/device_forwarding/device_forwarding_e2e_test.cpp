// Controllers forwarded end to end: the real runtime and link, fake HID
// devices and a fake sound system on this side, the test peer's receiver
// playing the PC on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/runtime/bridge_runtime.h"
#include "core/wire/device_channel.h"
#include "crypto/crypto.h"
#include "features/devices/bridge/device_haptics.h"
#include "features/devices/gamepad_output.h"
#include "features/devices/hid_identity.h"
#include "platform/fake/fake_hid.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "receiver.h"
#include "support/eventually.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = Wire::DeviceChannel::DescriptorKind;
using Type = Wire::PacketType;
using test_peer::Receiver;

using testing::eventually;

// A fake device that notes when each output report reaches it and can hold a
// write, so that reports pile up behind it.
class TimedDevice final : public HIDDevice {
public:
    explicit TimedDevice(std::shared_ptr<FakeHIDDevice> inner) : inner_(std::move(inner)) {}

    const HIDProperties& properties() const override { return inner_->properties(); }
    std::uint64_t registryID() const override { return inner_->registryID(); }
    IOReturn open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    IOReturn setReport(ByteView report) override {
        std::unique_lock guard(lock_);
        times_.push_back(Clock::now());
        // Bounded, so a broken test cannot hang the bridge's queue.
        released_.wait_for(guard, 10s, [&] { return !held_; });
        guard.unlock();
        return inner_->setReport(report);
    }
    HIDFeatureReport featureReport(std::uint8_t id, std::size_t length) override {
        return inner_->featureReport(id, length);
    }
    void startReading(HIDRunLoopThread& thread, InputHandler handler) override {
        inner_->startReading(thread, std::move(handler));
    }
    void stopReading() override { inner_->stopReading(); }
    bool hasUSBParent() const override { return inner_->hasUSBParent(); }
    USBDescriptors readUSBDescriptors() const override { return inner_->readUSBDescriptors(); }

    void holdWrites(bool hold) {
        {
            std::lock_guard guard(lock_);
            held_ = hold;
        }
        released_.notify_all();
    }
    std::vector<Clock::time_point> writeTimes() const {
        std::lock_guard guard(lock_);
        return times_;
    }

private:
    const std::shared_ptr<FakeHIDDevice> inner_;
    mutable std::mutex lock_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<Clock::time_point> times_;
};

// The fake platform's devices, each seen through one TimedDevice for its whole life.
class TimedPlatform final : public HIDPlatform {
public:
    std::vector<std::shared_ptr<HIDDevice>> findAll() override {
        std::vector<std::shared_ptr<HIDDevice>> out;
        for (const auto& device : fake->findAll()) out.push_back(timed(device->registryID()));
        return out;
    }
    WatchResult watch(HIDRunLoopThread& thread, HotPlugHandler handler) override {
        return fake->watch(thread, std::move(handler));
    }
    std::shared_ptr<TimedDevice> timed(std::uint64_t registryID) {
        std::lock_guard guard(lock_);
        auto& device = devices_[registryID];
        if (!device) device = std::make_shared<TimedDevice>(fake->device(registryID));
        return device;
    }

    const std::shared_ptr<FakeHIDPlatform> fake = std::make_shared<FakeHIDPlatform>();

private:
    std::mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<TimedDevice>> devices_;
};

// A DualSense USB input report: sticks centred, nothing pressed, a counter in byte 7.
Bytes inputReport(std::uint8_t counter) {
    Bytes report(64, 0);
    report[0] = 0x01;
    report[1] = report[2] = report[3] = report[4] = 0x80;
    report[7] = counter;
    report[8] = 0x08;
    return report;
}

// An output report the bridge reads nothing into: no rumble, triggers or light bar.
Bytes markedOutput(std::uint8_t mark) { return Bytes{0x02, 0, 0, 0, mark}; }

Bytes neutralOutput() {
    GamepadOutput neutral;
    neutral.rumbleLeft = neutral.rumbleRight = 0;
    neutral.rightTrigger = neutral.leftTrigger = TriggerEffect{};
    return neutral.encoded();
}

class DeviceForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes key = crypto::randomBytes(32);
        Receiver::Settings settings;
        settings.key = key;
        peer = std::make_unique<Receiver>(settings);
        std::string error;
        const auto port = peer->start(&error);
        ASSERT_TRUE(port) << error;

        config.target = "127.0.0.1:" + std::to_string(*port);
        config.psk = crypto::base64Encode(key);
        config.name = "forwarding test";
        config.gamepad = true;
        config.forwardedDevices = std::vector<std::string>{};

        options.audio = std::make_shared<platform::FakeAudioSystem>();
        options.sender.print = [](const std::string&) {};
        options.devices.platform = platform;
        options.devices.makeHaptics = hapticPlayerFactory(nullptr);
        options.devices.print = [](const std::string&) {};
    }

    // A DualSense interface, chosen for forwarding.
    std::shared_ptr<FakeHIDDevice> addDualSense(std::uint64_t registryID, std::int64_t location,
                                                std::int64_t interfaceNumber = 0) {
        auto device = FakeHIDDevice::dualSense(registryID, location, interfaceNumber, "S" + std::to_string(location));
        const auto id = identityOf(*device).description();
        auto& chosen = *config.forwardedDevices;
        if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) chosen.push_back(id);
        platform->fake->add(device);
        return device;
    }

    void startRuntime() {
        runtime = BridgeRuntime::create(config, "/nonexistent/config.json", options);
        runtime->start();
        ASSERT_TRUE(runtime->devices());
    }

    std::vector<Bytes> payloadsOf(Type type) const {
        std::vector<Bytes> out;
        for (const auto& seen : peer->seen())
            if (seen.header.type == type) out.push_back(seen.payload);
        return out;
    }
    std::size_t countOf(Type type) const { return payloadsOf(type).size(); }

    std::optional<DeviceBridge::DeviceStatus> statusOf(const HIDDevice& device) const {
        for (const auto& status : runtime->devices()->snapshot().devices)
            if (status.identity == identityOf(device)) return status;
        return std::nullopt;
    }

    std::unique_ptr<Receiver> peer;
    Config config;
    BridgeRuntime::Options options;
    const std::shared_ptr<TimedPlatform> platform = std::make_shared<TimedPlatform>();
    // Declared last: stopped and dropped before the peer and the devices.
    std::shared_ptr<BridgeRuntime> runtime;
};

TEST_F(DeviceForwardingTest, ThreeInterfacesAttachOnceUntilAcknowledgedAndInputArrivesInOrder) {
    // Interface 3 is found first; interface 0 is the one forwarded.
    auto third = addDualSense(11, 0x100, 3);
    auto first = addDualSense(12, 0x100, 0);
    auto second = addDualSense(13, 0x100, 2);
    startRuntime();

    ASSERT_TRUE(eventually([&] { return countOf(Type::deviceAttach) >= 1; }));
    const auto usb = first->readUSBDescriptors();
    const std::vector<Wire::DeviceChannel::Descriptor> expected = {
        {Kind::device, *usb.device},
        {Kind::configuration, *usb.configuration},
        {Kind::hidReport, *first->reportDescriptor()},
        {Kind::featureReport, first->featureReport(0x20, 64).data},
        {Kind::featureReport, first->featureReport(0x09, 20).data},
        {Kind::featureReport, first->featureReport(0x05, 41).data},
    };
    // Every announcement is the same: the first, and any repeated before the acknowledgement came.
    for (const auto& payload : payloadsOf(Type::deviceAttach))
        EXPECT_EQ(payload, Wire::DeviceChannel::attachPayload(0, expected));
    EXPECT_EQ(first->openCount(), 1);
    EXPECT_EQ(second->openCount(), 0);
    EXPECT_EQ(third->openCount(), 0);

    // The peer acknowledges; a tick that read the slot as unacknowledged may still be
    // under way, so count once the next hello has gone, then watch two more ticks.
    ASSERT_TRUE(eventually([&] { return statusOf(*first) && statusOf(*first)->attachAcknowledged; }));
    const auto hellos = countOf(Type::hello);
    ASSERT_TRUE(eventually([&] { return countOf(Type::hello) >= hellos + 1; }, 3s));
    const auto attaches = countOf(Type::deviceAttach);
    ASSERT_TRUE(eventually([&] { return countOf(Type::hello) >= hellos + 3; }, 5s));
    EXPECT_EQ(countOf(Type::deviceAttach), attaches) << "announced again after the acknowledgement";

    // Input from the forwarded interface reaches the peer in order, indexed from 0.
    constexpr std::uint32_t kReports = 20;
    for (std::uint32_t i = 0; i < kReports; ++i) ASSERT_TRUE(first->deliverInput(inputReport(std::uint8_t(i))));
    EXPECT_FALSE(third->deliverInput(inputReport(99))) << "a second interface of the same controller is read";
    ASSERT_TRUE(eventually([&] { return countOf(Type::deviceInput) == kReports; }));
    const auto inputs = payloadsOf(Type::deviceInput);
    for (std::uint32_t i = 0; i < kReports; ++i)
        EXPECT_EQ(inputs[i], Wire::DeviceChannel::inputPayload(0, i, inputReport(std::uint8_t(i)))) << i;
}

TEST_F(DeviceForwardingTest, OutputReportsAreWrittenAtMostEveryFourMillisecondsCoalescedToTheNewest) {
    auto pad = addDualSense(21, 0x200);
    startRuntime();
    ASSERT_TRUE(eventually([&] { return countOf(Type::deviceAttach) >= 1; }));
    auto timed = platform->timed(21);

    // While one write is held, everything that arrives behind it collapses into the newest.
    timed->holdWrites(true);
    peer->sendDeviceOutput(0, markedOutput(1));
    ASSERT_TRUE(eventually([&] { return timed->writeTimes().size() == 1; }));
    for (std::uint8_t mark = 2; mark <= 10; ++mark) peer->sendDeviceOutput(0, markedOutput(mark));
    ASSERT_TRUE(eventually([&] { return runtime->sender()->deviceOutputsReceived() == 10; }));
    timed->holdWrites(false);
    ASSERT_TRUE(eventually([&] { return pad->writes().size() == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pad->writes(), (std::vector<Bytes>{markedOutput(1), markedOutput(10)}));

    // A steady stream faster than the limit: writes keep their distance, never go
    // back to an older report, and the last one sent is the last one written.
    for (std::uint8_t mark = 11; mark <= 110; ++mark) {
        peer->sendDeviceOutput(0, markedOutput(mark));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(eventually([&] { return !pad->writes().empty() && pad->writes().back() == markedOutput(110); }));
    std::this_thread::sleep_for(50ms);
    const auto writes = pad->writes();
    const auto times = timed->writeTimes();
    ASSERT_EQ(times.size(), writes.size());
    ASSERT_GE(writes.size(), 5u) << "the stream should have been written more than once";
    auto closest = Clock::duration::max();
    for (std::size_t i = 1; i < writes.size(); ++i) {
        ASSERT_GT(writes[i][4], writes[i - 1][4]) << "write " << i << " went back to an older report";
        closest = std::min(closest, times[i] - times[i - 1]);
    }
    // The bridge stamps its last write just before making it; allow a little for that gap.
    EXPECT_GE(closest, 3500us);
}

TEST_F(DeviceForwardingTest, StoppingDetachesEverySlotAndCalmsAControllerLeftRumblingAtOnce) {
    auto rumbling = addDualSense(31, 0x300);
    auto quiet = addDualSense(32, 0x310);
    startRuntime();
    ASSERT_TRUE(eventually([&] { return countOf(Type::deviceAttach) >= 2; }));
    ASSERT_TRUE(eventually([&] { return statusOf(*rumbling) && statusOf(*quiet); }));

    GamepadOutput rumble;
    rumble.rumbleLeft = 200;
    rumble.rightTrigger = TriggerEffect{TriggerEffect::Mode::weapon, {2, 5, 8}};
    peer->sendDeviceOutput(statusOf(*rumbling)->number, rumble.encoded());
    ASSERT_TRUE(eventually([&] { return rumbling->writes().size() == 1; }));

    runtime->stop();
    // Calmed by the time stop returns; a controller left with nothing running is not written to.
    EXPECT_EQ(rumbling->writes(), (std::vector<Bytes>{rumble.encoded(), neutralOutput()}));
    EXPECT_TRUE(quiet->writes().empty());
    EXPECT_FALSE(rumbling->isOpen());
    EXPECT_FALSE(quiet->isOpen());
    ASSERT_TRUE(eventually([&] { return countOf(Type::deviceDetach) >= 2; }));
    std::this_thread::sleep_for(100ms);
    const auto detaches = payloadsOf(Type::deviceDetach);
    EXPECT_EQ(std::multiset<Bytes>(detaches.begin(), detaches.end()), (std::multiset<Bytes>{{0}, {1}}));
}

TEST_F(DeviceForwardingTest, AControllerLeftRumblingIsCalmedWhenThePeerStopsAnswering) {
    auto pad = addDualSense(41, 0x400);
    startRuntime();
    ASSERT_TRUE(eventually([&] { return countOf(Type::deviceAttach) >= 1; }));
    ASSERT_TRUE(eventually([&] { return runtime->sender()->lastPongAt().has_value(); }));

    GamepadOutput rumble;
    rumble.rumbleLeft = 180;
    rumble.rumbleRight = 90;
    peer->sendDeviceOutput(0, rumble.encoded());
    ASSERT_TRUE(eventually([&] { return pad->writes().size() == 1; }));

    // Longer than the silence that calms, but the peer keeps answering: the rumble stays.
    const auto pongs = runtime->sender()->lastPongAt();
    std::this_thread::sleep_for(3500ms);
    EXPECT_GT(runtime->sender()->lastPongAt(), pongs);
    EXPECT_EQ(pad->writes().size(), 1u) << "calmed while the peer was answering";

    peer->setAnswersHellos(false);
    ASSERT_TRUE(eventually([&] { return pad->writes().size() == 2; }, 3500ms))
        << "still rumbling 3.5 s after the peer fell silent";
    EXPECT_EQ(pad->writes().back(), neutralOutput());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(pad->writes().size(), 2u) << "calmed more than once";
}

}  // namespace
}  // namespace tessavane
