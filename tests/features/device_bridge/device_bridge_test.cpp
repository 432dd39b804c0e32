// The device bridge on scripted HID devices, with a real sender talking to a
// loopback socket that plays the PC.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/link/sender.h"
#include "core/wire/device_channel.h"
#include "core/wire/haptics.h"
#include "fake_pc.h"
#include "features/devices/bridge/device_bridge.h"
#include "features/devices/gamepad_output.h"
#include "features/devices/hid_identity.h"
#include "platform/fake/fake_hid.h"
#include "dispatch/serial_queue.h"
#include "platform/linux/pulse_haptics/pulse_haptic_output.h"
#include "support/eventually.h"
#include "support/temp_folder.h"
#include "support/waiting_thread.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using testing_support::FakePC;
using Kind = Wire::DeviceChannel::DescriptorKind;
using Type = Wire::PacketType;

using testing::eventually;

// One deviceAttach payload as parseAttach reads it: the slot number the bridge gave the device and
// its descriptor blocks, kept in the order they appear on the wire so tests can check that order.
struct Attach {
    std::uint8_t device = 0;
    std::vector<std::pair<Kind, Bytes>> descriptors;
};

// Reads the layout byte 0 = slot, byte 1 = block count, then per block a kind byte, a
// little-endian 16-bit length and that many bytes. For example, {0, 1, k, 3, 0, a, b, c} gives
// slot 0 and one block of kind k holding a, b, c, ending at offset 8. Any block that runs past the
// end makes the whole payload nullopt. Bytes after the last counted block are not looked at.
std::optional<Attach> parseAttach(const Bytes& payload) {
    if (payload.size() < 2) return std::nullopt;
    Attach attach{payload[0], {}};
    std::size_t at = 2;
    for (int i = 0; i < payload[1]; ++i) {
        // Each block header needs three bytes, the kind plus the two length bytes, before the
        // length can be read.
        if (at + 3 > payload.size()) return std::nullopt;
        const auto kind = Kind(payload[at]);
        const auto length = readLE<std::uint16_t>(payload, at + 1);
        at += 3;
        // The length comes from the payload itself, so it is checked against what is left before
        // copying; a short body rejects the payload rather than giving a partial block.
        if (at + length > payload.size()) return std::nullopt;
        attach.descriptors.emplace_back(kind, Bytes(payload.begin() + at, payload.begin() + at + length));
        at += length;
    }
    return attach;
}

// A DualSense USB input report: sticks centred, nothing pressed, the given battery byte.
Bytes inputReport(std::uint8_t sequence, std::uint8_t battery = 0x28) {
    // Every byte not set here stays zero. The sequence in byte 7 makes each report differ, so
    // tests that check order can match forwarded payloads one to one.
    Bytes report(64, 0);
    report[0] = 0x01;
    report[1] = report[2] = report[3] = report[4] = 0x80;
    report[7] = sequence;
    report[8] = 0x08;  // d-pad neutral
    // The battery byte is a parameter so the battery test can send reports that differ only there.
    report[53] = battery;
    return report;
}

// The bridge's clock and output timers in the test's hands: the clock moves
// and a timer fires only when the test says so.
class ManualTime {
public:
    // Handed to the bridge through into(); the clock never moves by itself, only advance() changes
    // it.
    std::chrono::steady_clock::time_point now() const {
        std::lock_guard guard(lock_);
        return now_;
    }
    void advance(std::chrono::milliseconds span) {
        std::lock_guard guard(lock_);
        now_ += span;
    }
    // Replaces the bridge's clock and timer hooks. A scheduled timer is only recorded with its
    // io_context, wait and work; nothing runs until fire(). So waits() shows exactly what the
    // bridge asked for. For example, a 1000 ms interval with the clock moved 300 ms since the last
    // write shows one 700 ms wait.
    void into(DeviceBridge::Options& options) {
        options.now = [this] { return now(); };
        options.schedule = [this](asio::io_context& context, std::chrono::milliseconds wait, std::function<void()> work) {
            std::lock_guard guard(lock_);
            timers_.push_back({&context, wait, std::move(work)});
        };
    }
    // The waits asked for and not yet fired.
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard guard(lock_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& timer : timers_) out.push_back(timer.wait);
        return out;
    }
    // Fires every pending timer on its queue; true once all have run.
    bool fire() {
        std::vector<Timer> due;
        {
            std::lock_guard guard(lock_);
            // The list is swapped out under the lock and run outside it. Work that schedules a new
            // timer therefore lands in the fresh list and waits for the next fire() instead of
            // running in this one.
            due.swap(timers_);
        }
        // The counter is shared-owned because the posted lambdas may still run after eventually()
        // gives up and this frame has returned.
        auto ran = std::make_shared<std::atomic<std::size_t>>(0);
        for (auto& timer : due)
            asio::post(*timer.context, [work = std::move(timer.work), ran] {
                work();
                ++*ran;
            });
        return eventually([&] { return *ran == due.size(); });
    }

private:
    // The context is a raw pointer: the bridge's io_context must still exist when fire() posts to
    // it.
    struct Timer {
        asio::io_context* context;
        std::chrono::milliseconds wait;
        std::function<void()> work;
    };
    // Mutable so the const now() and waits() can take it; every access to now_ and timers_ goes
    // through it.
    mutable std::mutex lock_;
    // Starts at the real present and moves only by advance(), so the bridge's time differences
    // come out in whole test-chosen steps.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    std::vector<Timer> timers_;
};

// A haptic player that records what the bridge asks of it. While hold is true, play() blocks,
// which stands for a player stuck on a sound server. Every field is guarded by lock, and tests
// read the fields directly under it.
class RecordingHaptics final : public DeviceHaptics {
public:
    bool play(const Wire::Haptics::Block& block) override {
        std::unique_lock guard(lock);
        // A player waiting on the sound server, while the test holds it.
        inPlay = true;
        // Returns at once when hold is false. Otherwise it waits for release() for at most 10 s,
        // then goes on either way, so a test that never releases still ends.
        released.wait_for(guard, 10s, [&] { return !hold; });
        inPlay = false;
        blocks.push_back(block.index);
        last = Clock::now();
        // True only on the change from stopped to playing. The first block after a stop reports a
        // start, and later blocks do not.
        const bool started = !playing;
        playing = true;
        return started;
    }
    // Clears playing so the next play() reports a start again; stops counts how often the bridge
    // applied its silence rule.
    void stop() override {
        std::lock_guard guard(lock);
        playing = false;
        ++stops;
    }
    // The device name is fixed, and blocksPlayed is the number of blocks recorded; the haptics
    // test checks both through the bridge's slot status.
    Status status() const override {
        std::lock_guard guard(lock);
        Status s;
        s.deviceName = "Test Card";
        s.playing = playing;
        s.blocksPlayed = blocks.size();
        return s;
    }
    bool isPlaying() const override {
        std::lock_guard guard(lock);
        return playing;
    }
    std::optional<Clock::time_point> lastBlockAt() const override {
        std::lock_guard guard(lock);
        return last;
    }

    // The flag changes under the lock so the waiting predicate sees it, and notify_all runs after
    // the lock is dropped so the woken player can take it at once.
    void release() {
        {
            std::lock_guard guard(lock);
            hold = false;
        }
        released.notify_all();
    }

    mutable std::mutex lock;
    std::condition_variable released;
    bool hold = false;
    bool inPlay = false;
    std::vector<std::uint32_t> blocks;
    std::optional<Clock::time_point> last;
    bool playing = false;
    int stops = 0;
};

class DeviceBridgeTest : public ::testing::Test {
protected:
    // pc(key) relies on key being declared before pc, since members start in declaration order.
    // The sender targets the fake PC's loopback port with the same key and is started for every
    // test, and its print output is silenced.
    DeviceBridgeTest() : pc(key) {
        SenderOptions senderOptions;
        senderOptions.print = [](const std::string&) {};
        sender = Sender::create({"127.0.0.1", pc.port()}, key, "Test Rig", senderOptions);
        sender->start();
    }

    // bridge is null when a test never made one, and a test that resets it itself leaves nothing
    // to stop here.
    ~DeviceBridgeTest() override {
        if (bridge) bridge->stop();
        sender->stop();
    }

    // Overwrites the platform, haptics factory and print hook whatever the caller put in options.
    // Each player made is kept in players, and each printed line in lines. The result is also
    // stored in bridge so the fixture can stop it.
    std::shared_ptr<DeviceBridge> makeBridge(DeviceBridge::Options options = {}) {
        options.platform = platform;
        // Called by the bridge for each device it attaches. The haptics test finds exactly one
        // player right after the attach, before any block is sent.
        options.makeHaptics = [this](const HIDDevice&) {
            auto haptics = std::make_shared<RecordingHaptics>();
            std::lock_guard guard(linesLock);
            players.push_back(haptics);
            return haptics;
        };
        options.print = [this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        };
        bridge = DeviceBridge::create(std::move(options));
        return bridge;
    }

    // The serial is "S" plus the decimal location; for example, location 0x710 gives "S1808". The
    // device's identity joins selection before the platform sees it, so a bridge started with
    // selection takes it.
    std::shared_ptr<FakeHIDDevice> addDualSense(std::uint64_t registryID, std::int64_t location,
                                                std::int64_t interfaceNumber = 0) {
        auto device = FakeHIDDevice::dualSense(registryID, location, interfaceNumber, "S" + std::to_string(location));
        selection.insert(identityOf(*device));
        platform->add(device);
        return device;
    }

    // On a missing or unparseable attach it records a failure and returns an empty Attach, so the
    // test goes on and reports later mismatches too.
    Attach expectAttach() {
        auto datagram = pc.receive(Type::deviceAttach);
        EXPECT_TRUE(datagram) << "no attach";
        if (!datagram) return {};
        auto attach = parseAttach(datagram->payload);
        EXPECT_TRUE(attach) << "attach payload does not parse";
        return attach.value_or(Attach{});
    }

    // Takes a fresh snapshot on every call, so tests polling with eventually() see the bridge's
    // current state.
    std::optional<DeviceBridge::DeviceStatus> slot(std::uint8_t number) const {
        for (const auto& device : bridge->snapshot().devices)
            if (device.number == number) return device;
        return std::nullopt;
    }

    const Bytes key = Bytes(32, 0x5A);
    FakePC pc;
    std::shared_ptr<Sender> sender;
    // Tests that loop over cases replace this before makeBridge; each bridge keeps the pointer it
    // was given.
    std::shared_ptr<FakeHIDPlatform> platform = std::make_shared<FakeHIDPlatform>();
    std::set<DeviceIdentity> selection;
    std::shared_ptr<DeviceBridge> bridge;
    // Guards lines and players together, because both callbacks run on the bridge's threads while
    // the test reads them.
    std::mutex linesLock;
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<RecordingHaptics>> players;
};

TEST_F(DeviceBridgeTest, ThreeInterfacesAttachOnceWithDescriptorsAndAreAnnouncedUntilAcknowledged) {
    // Three interfaces of one controller share location 0x100 and are added out of interface
    // order; only interface 0 is opened, and the list shows one row.
    auto third = addDualSense(11, 0x100, 3);
    auto first = addDualSense(12, 0x100, 0);
    auto second = addDualSense(13, 0x100, 2);
    makeBridge()->start(sender, true, selection);

    const auto attach = expectAttach();
    EXPECT_EQ(attach.device, 0);
    // Six blocks in this fixed order: the device, configuration and HID report descriptors, then
    // the profile's three feature reports.
    const Kind kinds[] = {Kind::device, Kind::configuration, Kind::hidReport,
                          Kind::featureReport, Kind::featureReport, Kind::featureReport};
    ASSERT_EQ(attach.descriptors.size(), std::size(kinds));
    for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(attach.descriptors[i].first, kinds[i]) << i;
    // The report descriptor comes from the interface actually opened, interface 0.
    EXPECT_EQ(attach.descriptors[2].second, *first->reportDescriptor());
    // The profile's feature reports, in its order and as long as it asks.
    EXPECT_EQ(attach.descriptors[3].second.size(), 64u);
    EXPECT_EQ(attach.descriptors[3].second[0], 0x20);
    EXPECT_EQ(attach.descriptors[4].second[0], 0x09);
    EXPECT_EQ(attach.descriptors[5].second[0], 0x05);
    EXPECT_EQ(first->openCount(), 1);
    EXPECT_EQ(third->openCount(), 0);
    EXPECT_EQ(second->openCount(), 0);

    const auto status = bridge->snapshot();
    ASSERT_EQ(status.available.size(), 1u);  // one row for the three interfaces
    EXPECT_EQ(status.available[0].forwardedAs, std::optional<std::uint8_t>(0));
    ASSERT_EQ(status.devices.size(), 1u);
    EXPECT_EQ(status.devices[0].profileName, std::optional<std::string>("DualSense"));
    EXPECT_FALSE(status.devices[0].attachAcknowledged);

    // Unacknowledged: announced again on every tick.
    for (int i = 0; i < 2; ++i) {
        bridge->tick();
        EXPECT_EQ(expectAttach().device, 0) << "tick " << i;
    }
    // The ack payload is the slot number. After the bridge sees it, a tick sends no attach,
    // checked over a 300 ms drain.
    pc.send(Type::deviceAck, Bytes{0});
    ASSERT_TRUE(eventually([&] { return slot(0) && slot(0)->attachAcknowledged; }));
    bridge->tick();
    for (const auto& datagram : pc.drain(300ms)) EXPECT_NE(datagram.header.type, Type::deviceAttach);
}

TEST_F(DeviceBridgeTest, InputReportsReachThePcInOrderWithTheirIndices) {
    auto device = addDualSense(21, 0x200);
    makeBridge()->start(sender, true, selection);
    expectAttach();
    // deliverInput must succeed for each report; a false here means the fake device was not being
    // read.
    for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(device->deliverInput(inputReport(i)));

    for (std::uint32_t i = 0; i < 3; ++i) {
        auto datagram = pc.receive(Type::deviceInput);
        ASSERT_TRUE(datagram) << i;
        // Input indices count from 0 per slot, so the i-th report carries index i with an
        // unchanged report body.
        EXPECT_EQ(datagram->payload, Wire::DeviceChannel::inputPayload(0, i, inputReport(std::uint8_t(i))));
    }
    ASSERT_TRUE(eventually([&] { return slot(0) && slot(0)->reportsForwarded == 3; }));
    // The rate covers the reports since the previous tick: three after the first tick, none after
    // the next.
    bridge->tick();
    EXPECT_EQ(slot(0)->reportRate, 3.0);
    bridge->tick();
    EXPECT_EQ(slot(0)->reportRate, 0.0);
}

TEST_F(DeviceBridgeTest, OutputReportsAreCoalescedToTheNewestAndSpacedByTheInterval) {
    auto device = addDualSense(31, 0x300);
    ManualTime time;
    DeviceBridge::Options options;
    // With a 1000 ms interval and the manual clock, nothing is written late unless the test fires
    // the timer.
    options.outputInterval = 1000ms;
    time.into(options);
    makeBridge(options)->start(sender, true, selection);
    expectAttach();

    auto report = [](std::uint8_t n) { return Bytes{0x02, n, 0, 0}; };
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, report(1)));
    ASSERT_TRUE(eventually([&] { return device->writes().size() == 1; }, 5s));
    // No earlier write, so the first report goes straight to the device without scheduling a
    // timer.
    EXPECT_TRUE(time.waits().empty()) << "the first report waits for nothing";
    time.advance(300ms);
    // Reports 2 to 4 arrive 300 ms into the interval. Only the newest is kept, and one 700 ms
    // wait, 1000 minus 300, is scheduled.
    for (std::uint8_t n = 2; n <= 4; ++n) pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, report(n)));
    // Reports for a slot that is not attached go nowhere; handled in order, it
    // also says that the three before it have reached the bridge.
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(3, report(9)));
    // Counts all five datagrams, the one for slot 3 included, so by now the three for slot 0 have
    // been handled.
    ASSERT_TRUE(eventually([&] { return sender->deviceOutputsReceived() == 5; }));
    EXPECT_EQ(device->writes().size(), 1u) << "written before the interval was up";
    EXPECT_EQ(time.waits(), std::vector<std::chrono::milliseconds>{700ms}) << "one write, when the interval is up";

    time.advance(700ms);
    ASSERT_TRUE(time.fire());
    // Reports 2 and 3 were replaced before the interval ended and never reach the device.
    EXPECT_EQ(device->writes(), (std::vector<Bytes>{report(1), report(4)}));
    EXPECT_TRUE(time.waits().empty()) << "nothing left to write";
    // No deviceAck came, but a PC that writes to the device knows it.
    const auto status = slot(0);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->outputsApplied, 2u);
    EXPECT_TRUE(status->attachAcknowledged);
}

TEST_F(DeviceBridgeTest, RefusedWritesAreCountedAndExplained) {
    auto device = addDualSense(41, 0x400);
    makeBridge()->start(sender, true, selection);
    expectAttach();
    // Every write now fails with a privilege error; the output still counts as received and is
    // counted as rejected.
    device->failWrites(kIOReturnNotPrivileged);
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, Bytes{0x02, 1}));
    ASSERT_TRUE(eventually([&] { return slot(0) && slot(0)->outputsRejected == 1; }));
    const auto status = *slot(0);
    EXPECT_TRUE(status.outputsForbidden);
    EXPECT_FALSE(status.attachAcknowledged);
    // The slot's error pairs the write message with the platform hint, joined by a spaced dash.
    EXPECT_EQ(status.lastError, L::t("devices.error.write") + " — " + L::t("iokit.notPermitted"));
}

TEST_F(DeviceBridgeTest, AFifthControllerWaitsForAFreeSlot) {
    std::vector<std::shared_ptr<FakeHIDDevice>> devices;
    // Five controllers at distinct locations, each with its own serial, are all selected.
    for (int i = 0; i < 5; ++i) devices.push_back(addDualSense(50 + i, 0x500 + i));
    makeBridge()->start(sender, true, selection);

    std::set<std::uint8_t> announced;
    // Only four slots exist, 0 to 3; which device gets which slot is not assumed here.
    for (int i = 0; i < 4; ++i) announced.insert(expectAttach().device);
    EXPECT_EQ(announced, (std::set<std::uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(devices[4]->openCount(), 0);
    auto status = bridge->snapshot();
    ASSERT_EQ(status.available.size(), 5u);
    int crowded = 0;
    for (const auto& row : status.available) {
        EXPECT_TRUE(row.isSelected);
        // Exactly one row is crowded out, the fifth device, which is selected but has no slot and
        // was never opened.
        if (row.crowdedOut) {
            ++crowded;
            EXPECT_EQ(row.identity, identityOf(*devices[4]));
            EXPECT_FALSE(row.forwardedAs);
        }
    }
    EXPECT_EQ(crowded, 1);

    // Slot 1 leaves: the PC hears of it, and the waiting controller takes that slot.
    platform->remove(51);
    auto detach = pc.receive(Type::deviceDetach);
    ASSERT_TRUE(detach);
    EXPECT_EQ(detach->payload, Bytes{1});
    // Closed on the output queue, behind any write still queued for it.
    EXPECT_TRUE(eventually([&] { return !devices[1]->isOpen(); }));
    // The freed slot is reused: the waiting controller is announced as slot 1 and starts being
    // read.
    EXPECT_EQ(expectAttach().device, 1);
    ASSERT_TRUE(eventually([&] { return devices[4]->isReading(); }));
    status = bridge->snapshot();
    ASSERT_EQ(status.devices.size(), 4u);
    EXPECT_EQ(status.devices[1].identity, identityOf(*devices[4]));
}

TEST_F(DeviceBridgeTest, OpenFailuresAreExplainedAndRetriedOnlyAfterTenTicksOrAHotPlug) {
    struct Case {
        IOReturn status;
        std::string_view hintKey;
    };
    // Two open errors, each with its own hint key. Each case starts from a new platform and
    // selection with one failing device.
    for (const auto& c : {Case{kIOReturnExclusiveAccess, "iokit.busy"}, Case{kIOReturnNotPrivileged, "iokit.notPermitted"}}) {
        SCOPED_TRACE(IOKitError::describe(c.status));
        selection.clear();
        platform = std::make_shared<FakeHIDPlatform>();
        auto device = FakeHIDDevice::dualSense(61, 0x600, 0, "S1");
        device->failOpen(c.status);
        selection.insert(identityOf(*device));
        platform->add(device);
        makeBridge()->start(sender, true, selection);

        // The open error names the device and adds the hint for this status.
        const auto expected = L::t("devices.error.open", device->displayName()) + " — " + L::t(c.hintKey);
        EXPECT_EQ(bridge->snapshot().lastError, expected);
        EXPECT_EQ(device->openCount(), 1);
        // Nine ticks leave the open count at 1; the tenth tick brings the one retry.
        for (int i = 0; i < 9; ++i) bridge->tick();
        bridge->releaseAll();  // waits for the thread, so every queued scan has run
        EXPECT_EQ(device->openCount(), 1) << "retried before the tenth tick";
        bridge->tick();
        ASSERT_TRUE(eventually([&] { return device->openCount() == 2; }));

        // Any device arriving gives it another attempt at once.
        platform->add(FakeHIDDevice::usb(62, 0x1234, 0x5678, "Pad", {1, 5}, 0x700));
        ASSERT_TRUE(eventually([&] { return device->openCount() == 3; }));
        // Opens succeed from here, so the next arrival's rescan attaches slot 0 and clears the
        // bridge-wide error.
        device->failOpen(kIOReturnSuccess);
        platform->add(FakeHIDDevice::usb(63, 0x1234, 0x5679, "Pad", {1, 5}, 0x701));
        EXPECT_EQ(expectAttach().device, 0);
        EXPECT_FALSE(bridge->snapshot().lastError) << "a successful attach clears the error";
        // Stopping, dropping and draining leave nothing from this case for the next case's
        // expectAttach.
        bridge->stop();
        bridge.reset();
        pc.drain(100ms);
    }
}

TEST_F(DeviceBridgeTest, MissingDescriptorsKeepADeviceOutAndAnUnreadableFeatureReportDoesNot) {
    auto pad = addDualSense(72, 0x720);
    // This feature report cannot be read, so the pad attaches with one fewer block, five instead
    // of six, and keeps a per-slot error.
    pad->failFeatureReport(0x09, kIOReturnNotResponding);
    // After the pad, so its successful attach does not clear this one's error.
    auto bare = FakeHIDDevice::usb(71, 0x1111, 0x2222, "Bare Pad", {1, 5}, 0x710);
    // Two of three descriptor blocks missing keep this device out: it is never opened and the
    // bridge-wide error names it.
    bare->setDescriptors({std::nullopt, std::nullopt, "no descriptors"});
    selection.insert(identityOf(*bare));
    platform->add(bare);
    makeBridge()->start(sender, true, selection);

    const auto attach = expectAttach();
    EXPECT_EQ(attach.descriptors.size(), 5u);
    const auto status = bridge->snapshot();
    ASSERT_EQ(status.devices.size(), 1u);
    EXPECT_EQ(status.devices[0].identity, identityOf(*pad));
    EXPECT_EQ(status.devices[0].lastError, L::t("devices.error.featureReport"));
    EXPECT_EQ(status.lastError, L::t("devices.error.descriptors", "Bare Pad"));
    EXPECT_FALSE(bare->isOpen());
    // print runs on the bridge's threads, so lines is read under the same lock.
    std::lock_guard guard(linesLock);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tessavane: Bare Pad: 1 of 3 descriptor blocks, no descriptors"),
              lines.end());
}

TEST_F(DeviceBridgeTest, OnlyChosenUsbDevicesAttachAndTheListIsSorted) {
    // The usage pairs are HID generic-desktop usages: keyboard, mouse, gamepad. Their rank in the
    // sorted list follows from them.
    auto keyboard = FakeHIDDevice::usb(81, 0x1000, 0x0001, "keys", {1, 6}, 0x810);
    auto mouse = FakeHIDDevice::usb(82, 0x1000, 0x0002, "Mouse", {1, 2}, 0x820);
    HIDProperties wireless = FakeHIDDevice::dualSense(83, 0x830)->properties();
    wireless.transport = "Bluetooth";
    wireless.serialNumber = "BT";
    wireless.productID = 0x0268;  // a pad whose wired form the program does not carry
    auto bluetooth = std::make_shared<FakeHIDDevice>(wireless, 83);
    auto builtIn = FakeHIDDevice::usb(84, 0x1000, 0x0003, "Trackpad", {1, 2}, 0x840);
    // Marked built-in, this device is left out of the available list altogether, though it is
    // selected.
    builtIn->mutableProperties().builtIn = true;
    auto pad = FakeHIDDevice::usb(85, 0x1000, 0x0004, "Arcade Stick", {1, 5}, 0x850);
    for (const auto& device : {keyboard, mouse, bluetooth, builtIn, pad}) {
        selection.insert(identityOf(*device));
        platform->add(device);
    }
    makeBridge()->start(sender, true, selection);

    std::set<std::uint8_t> announced;
    // Three eligible USB devices attach: keyboard, mouse and arcade stick. The Bluetooth and
    // built-in devices stay closed.
    for (int i = 0; i < 3; ++i) announced.insert(expectAttach().device);
    EXPECT_EQ(announced.size(), 3u);
    EXPECT_FALSE(bluetooth->isOpen());
    EXPECT_FALSE(builtIn->isOpen());

    const auto available = bridge->snapshot().available;
    std::vector<std::string> names;
    for (const auto& row : available) names.push_back(row.name);
    // Eligible first; controllers, then other, pointers, keyboards; a built-in device is not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"Arcade Stick", "Mouse", "keys", "DualSense Wireless Controller"}));
    // The Bluetooth controller is listed last because it is ineligible, and the row says why.
    EXPECT_EQ(available.back().eligibility, DeviceEligibility::notUSB);
    EXPECT_FALSE(available.back().forwardedAs);
}

TEST_F(DeviceBridgeTest, AModelWideChoiceTakesControllersThatReportASerialAndASerialChoiceOnlyItsOwn) {
    auto a = addDualSense(71, 0x710);  // serial "S1808"
    auto b = addDualSense(72, 0x720);
    // The model-wide choice below has no serial, so both controllers match.
    ASSERT_TRUE(identityOf(*a).serial);
    selection = {*DeviceIdentity::parse("054C:0CE6")};  // what --gamepad and --forward 054c:0ce6 choose
    makeBridge()->start(sender, true, selection);
    std::set<std::uint8_t> announced{expectAttach().device, expectAttach().device};
    EXPECT_EQ(announced, (std::set<std::uint8_t>{0, 1}));
    for (const auto& row : bridge->snapshot().available) EXPECT_TRUE(row.isSelected) << row.name;

    // Narrowed to one serial: the other controller is let go, the chosen one stays.
    selection = {identityOf(*a)};
    // update applies the narrower selection to a running bridge: b's slot is detached and a keeps
    // its slot without being reopened.
    bridge->update(sender, true, selection);
    ASSERT_TRUE(pc.receive(Type::deviceDetach));
    EXPECT_TRUE(eventually([&] { return bridge->snapshot().devices.size() == 1; }));
    EXPECT_EQ(bridge->snapshot().devices.front().identity, identityOf(*a));
    EXPECT_TRUE(eventually([&] { return !b->isOpen(); })) << "closed behind its queued writes";
    EXPECT_TRUE(a->isOpen());
}

TEST_F(DeviceBridgeTest, ReleaseAllAndForwardingOffTellThePc) {
    auto a = addDualSense(91, 0x910);
    auto b = addDualSense(92, 0x920);
    makeBridge()->start(sender, true, selection);
    expectAttach();
    expectAttach();

    // Forwarding off: one detach per slot; the devices stay open and read.
    bridge->update(sender, false, selection);
    std::set<Bytes> detached;
    for (int i = 0; i < 2; ++i)
        if (auto datagram = pc.receive(Type::deviceDetach)) detached.insert(datagram->payload);
    EXPECT_EQ(detached, (std::set<Bytes>{{0}, {1}}));
    EXPECT_TRUE(a->isReading());
    EXPECT_TRUE(b->isReading());
    ASSERT_TRUE(a->deliverInput(inputReport(1)));
    for (const auto& datagram : pc.drain(300ms)) EXPECT_NE(datagram.header.type, Type::deviceInput);

    // Back on: announced again, then released.
    bridge->update(sender, true, selection);
    expectAttach();
    expectAttach();
    bridge->releaseAll();
    detached.clear();
    for (int i = 0; i < 2; ++i)
        if (auto datagram = pc.receive(Type::deviceDetach)) detached.insert(datagram->payload);
    EXPECT_EQ(detached, (std::set<Bytes>{{0}, {1}}));
    EXPECT_FALSE(a->isOpen());
    EXPECT_FALSE(b->isOpen());
    EXPECT_TRUE(bridge->snapshot().devices.empty());
}

TEST_F(DeviceBridgeTest, ObserversSeeLiveStateWithoutASender) {
    auto device = addDualSense(101, 0xA10);
    // No sender and forwarding off: the device is still opened and read, and nothing reaches the
    // PC.
    makeBridge()->start(nullptr, false, selection);
    bridge->addObserver();
    ASSERT_TRUE(eventually([&] { return device->isReading(); }));

    Bytes pressed = inputReport(1);
    pressed[8] = 0x28;  // cross, d-pad neutral
    ASSERT_TRUE(device->deliverInput(pressed));
    // Live state exists only while an observer is registered; no lightbar is known until the PC
    // sets one.
    ASSERT_TRUE(eventually([&] { return bridge->liveState(0).has_value(); }));
    const auto live = bridge->liveState(0);
    EXPECT_TRUE(live->state.buttons.contains(GamepadState::Buttons::cross));
    EXPECT_FALSE(live->lightbar);
    EXPECT_EQ(slot(0)->reportsForwarded, 0u);
    EXPECT_TRUE(pc.drain(200ms).empty());

    // Without observers the live state goes.
    bridge->removeObserver();
    // Checked at once, not with eventually(): removing the last observer drops the live state
    // before it returns.
    EXPECT_FALSE(bridge->liveState(0));
}

TEST_F(DeviceBridgeTest, BatteryIsReadFromEveryFiftiethReportWithoutObservers) {
    auto device = addDualSense(111, 0xB10);
    makeBridge()->start(sender, true, selection);
    expectAttach();
    // Forty-nine reports carry one battery byte; none of them fills in the battery.
    for (int i = 1; i <= 49; ++i) ASSERT_TRUE(device->deliverInput(inputReport(std::uint8_t(i), 0x03)));
    ASSERT_TRUE(eventually([&] { return slot(0)->reportsForwarded == 49; }));
    EXPECT_FALSE(slot(0)->battery);
    // The fiftieth report carries a different byte, and the battery shown is parsed from that
    // report alone.
    ASSERT_TRUE(device->deliverInput(inputReport(50, 0x15)));
    ASSERT_TRUE(eventually([&] { return slot(0)->battery.has_value(); }));
    EXPECT_EQ(slot(0)->battery, GamepadState::parse(inputReport(50, 0x15))->batteryDescription());
    EXPECT_FALSE(bridge->liveState(0));
}

TEST_F(DeviceBridgeTest, TheLightBarFollowsThePcWhateverTheWriteGives) {
    auto device = addDualSense(121, 0xC10);
    // Every write fails, yet the live lightbar still follows what the PC sent.
    device->failWrites(kIOReturnNotResponding);
    makeBridge()->start(sender, true, selection);
    bridge->addObserver();
    expectAttach();
    ASSERT_TRUE(device->deliverInput(inputReport(1)));
    ASSERT_TRUE(eventually([&] { return bridge->liveState(0).has_value(); }));

    // A raw output report with three bytes set; the bridge's parse of it must give full green with
    // red and blue at zero.
    Bytes output(48, 0);
    output[0] = 0x02;
    output[2] = 0x04;
    output[46] = 255;
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, output));
    ASSERT_TRUE(eventually([&] { return bridge->liveState(0)->lightbar.has_value(); }));
    EXPECT_EQ(*bridge->liveState(0)->lightbar, (GamepadOutput::Color{0, 255, 0}));

    GamepadOutput fade;
    // Fading out with a colour set makes the live lightbar black, not the colour sent.
    fade.fadeOutLightbar = true;
    fade.lightbar = GamepadOutput::Color{9, 9, 9};
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, fade.encoded()));
    ASSERT_TRUE(eventually([&] { return bridge->liveState(0)->lightbar == GamepadOutput::Color{0, 0, 0}; }));
}

TEST_F(DeviceBridgeTest, HapticBlocksReachThePlayerWhichStopsAfterSilence) {
    auto device = addDualSense(131, 0xD10);
    makeBridge()->start(sender, true, selection);
    expectAttach();
    const std::vector<std::int16_t> samples(8, 100);
    for (std::uint32_t index = 0; index < 3; ++index)
        pc.send(Type::haptic, Wire::Haptics::encode(0, 2, index, samples));
    // The first argument is the slot; slot 2 has no device, so this block reaches no player.
    pc.send(Type::haptic, Wire::Haptics::encode(2, 2, 0, samples));  // not attached: dropped
    ASSERT_EQ(players.size(), 1u);
    auto player = players[0];
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(player->lock);
        return player->blocks.size() == 3;
    }));
    // The first block started the player, so the controller is told to unmute its actuators, once.
    ASSERT_TRUE(eventually([&] { return device->writes().size() == 1; }));
    // The unmute report is written only when play() reports a start, and that happens once here.
    EXPECT_EQ(device->writes()[0], DualSenseReport::audioHapticsEnable());

    bridge->tick();
    ASSERT_TRUE(eventually([&] { return slot(0)->hapticsPlaying; }));
    EXPECT_EQ(slot(0)->hapticBlocks, 3u);
    EXPECT_EQ(slot(0)->hapticDevice, std::optional<std::string>("Test Card"));
    ASSERT_TRUE(eventually([&] { return device->writes().size() == 2; })) << "unmute repeated while blocks come";
    {
        std::lock_guard guard(player->lock);
        // Moving the last block 2.5 s into the past makes the next tick treat the player as
        // silent.
        player->last = DeviceHaptics::Clock::now() - 2500ms;
    }
    bridge->tick();
    // The tick hands the silence rule to the haptic queue and does not wait for it.
    ASSERT_TRUE(eventually([&] { return !slot(0)->hapticsPlaying; }));
    std::lock_guard guard(player->lock);
    // The silence rule stopped the player exactly once.
    EXPECT_EQ(player->stops, 1);
}

TEST_F(DeviceBridgeTest, AControllerLeftRumblingIsCalmedWhenThePcFallsSilentOrItIsDetached) {
    auto device = addDualSense(141, 0xE10);
    DeviceBridge::Options options;
    // After 300 ms without hearing from the PC, the bridge writes a neutral report to a controller
    // left rumbling.
    options.silenceBeforeCalm = 300ms;
    makeBridge(options)->start(sender, true, selection);
    expectAttach();

    GamepadOutput rumble;
    rumble.rumbleLeft = 200;
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, rumble.encoded()));
    ASSERT_TRUE(eventually([&] { return device->writes().size() == 1; }));
    // The PC never answers a hello here, so it is silent from the start.
    GamepadOutput neutral;
    neutral.rumbleLeft = neutral.rumbleRight = 0;
    neutral.rightTrigger = neutral.leftTrigger = TriggerEffect{};
    // The second write is the neutral report: no rumble and both triggers off. The 400 ms pause
    // then shows it is written only once.
    ASSERT_TRUE(eventually([&] { return device->writes().size() == 2; }, 3s));
    EXPECT_EQ(device->writes()[1], neutral.encoded());
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(device->writes().size(), 2u) << "calmed once";

    // A trigger effect left on is undone when the controller leaves the selection.
    GamepadOutput trigger;
    trigger.rightTrigger = TriggerEffect{TriggerEffect::Mode::weapon, {2, 5, 8}};
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, trigger.encoded()));
    ASSERT_TRUE(eventually([&] { return device->writes().size() == 3; }));
    // An empty selection lets the controller go. Its trigger effect is undone by one last neutral
    // write before the close.
    bridge->update(sender, true, {});
    ASSERT_TRUE(eventually([&] { return !device->isOpen(); }));
    ASSERT_EQ(device->writes().size(), 4u);
    EXPECT_EQ(device->writes()[3], neutral.encoded());
}

// The report the bridge writes on let-go, the same as the inline neutral one above.
Bytes neutralReport() {
    GamepadOutput neutral;
    neutral.rumbleLeft = neutral.rumbleRight = 0;
    neutral.rightTrigger = neutral.leftTrigger = TriggerEffect{};
    return neutral.encoded();
}

TEST_F(DeviceBridgeTest, ARumbleWriteUnderWayWhenTheControllerIsLetGoIsFollowedByTheNeutralReport) {
    struct Case {
        const char* name;
        std::function<void(DeviceBridge&, const std::shared_ptr<Sender>&)> letGo;
    };
    // Three ways to let a controller go, each run against a fresh bridge, platform and device.
    const std::vector<Case> cases = {
        {"released", [](DeviceBridge& b, const std::shared_ptr<Sender>&) { b.releaseAll(); }},
        {"deselected", [](DeviceBridge& b, const std::shared_ptr<Sender>& s) { b.update(s, true, {}); }},
        {"stopped", [](DeviceBridge& b, const std::shared_ptr<Sender>&) { b.stop(); }},
    };
    GamepadOutput rumble;
    rumble.rumbleLeft = 200;
    std::uint64_t registryID = 160;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct registry ID and location each case; the first case uses ID 161 at location
        // 161 << 8, that is 41216.
        ++registryID;
        // The previous case's bridge is stopped before its platform is replaced.
        if (bridge) bridge->stop();
        platform = std::make_shared<FakeHIDPlatform>();
        selection.clear();
        auto device = addDualSense(registryID, std::int64_t(registryID) << 8);
        makeBridge()->start(sender, true, selection);
        expectAttach();

        // The rumble write starts and then blocks inside the fake device until releaseWrite().
        device->holdNextWrite();
        pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, rumble.encoded()));
        ASSERT_TRUE(eventually([&] { return device->writesUnderWay() == 1; }));
        testing::WaitingThread letter([&] { c.letGo(*bridge, sender); });
        // Whether it waits for the write or not, the write ends only once the let-go has gone as far as it goes.
        EXPECT_TRUE(letter.settled());
        device->releaseWrite();
        letter.join();
        ASSERT_TRUE(eventually([&] { return !device->isOpen(); }));
        // The held rumble write completes and the neutral report follows it; it is neither dropped
        // nor written first.
        EXPECT_EQ(device->writes(), (std::vector<Bytes>{rumble.encoded(), neutralReport()}));
    }
}

TEST_F(DeviceBridgeTest, AControllerSwappedInWithinOneScanNeverGetsTheReportWaitingForTheOneBefore) {
    ManualTime time;
    DeviceBridge::Options options;
    options.outputInterval = 1000ms;
    time.into(options);
    auto before = addDualSense(171, 0x1110);
    // Same location as before but not yet on the platform; selected so it attaches once swapped
    // in.
    auto after = FakeHIDDevice::dualSense(172, 0x1110, 0, "S-after");
    selection.insert(identityOf(*after));
    makeBridge(options)->start(sender, true, selection);
    EXPECT_EQ(expectAttach().device, 0);

    GamepadOutput first, second;
    first.rumbleLeft = 100;
    second.rumbleLeft = 250;
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, first.encoded()));
    ASSERT_TRUE(eventually([&] { return before->writes().size() == 1; }));
    // The second waits out the interval; meanwhile the controller is swapped on its port.
    // (The swap waits until the report has surely reached the bridge: one sent after the
    // swap is for slot 0 as the PC knows it, and the bridge cannot tell it from one for B.
    // A report for a slot nobody has, handled after it, says when it has.)
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, second.encoded()));
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(3, second.encoded()));
    ASSERT_TRUE(eventually([&] { return sender->deviceOutputsReceived() == 3; }));
    ASSERT_EQ(time.waits().size(), 1u) << "the second waits for the interval";
    // The new controller takes the old one's registry entry within one scan and gets slot 0 again.
    platform->replace(171, after);
    EXPECT_EQ(expectAttach().device, 0);
    ASSERT_TRUE(eventually([&] { return !before->isOpen(); }));
    time.advance(1000ms);
    // The pending second report fires after the swap. It belongs to the old controller, so the new
    // one gets nothing.
    ASSERT_TRUE(time.fire());  // the interval is up

    EXPECT_TRUE(after->writes().empty());
    EXPECT_TRUE(after->isOpen());
    EXPECT_FALSE(before->isOpen());
    // The old controller got the first report and the neutral let-go report; the waiting report
    // was dropped with it.
    EXPECT_EQ(before->writes(), (std::vector<Bytes>{first.encoded(), neutralReport()}));
}

TEST_F(DeviceBridgeTest, ABridgeLetGoWhileAWriteAndAHapticBlockAreUnderWayEndsCleanly) {
    auto device = addDualSense(181, 0x1210);
    makeBridge()->start(sender, true, selection);
    expectAttach();
    ASSERT_EQ(players.size(), 1u);
    auto player = players[0];

    GamepadOutput light;
    light.lightbar = GamepadOutput::Color{1, 2, 3};
    // Both the lightbar write and the haptic block are left blocked while the bridge is dropped.
    device->holdNextWrite();
    pc.send(Type::deviceOutput, Wire::DeviceChannel::outputPayload(0, light.encoded()));
    ASSERT_TRUE(eventually([&] { return device->writesUnderWay() == 1; }));
    {
        std::lock_guard guard(player->lock);
        player->hold = true;
    }
    pc.send(Type::haptic, Wire::Haptics::encode(0, 2, 0, std::vector<std::int16_t>(8, 100)));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(player->lock);
        return player->inPlay;
    }));

    // The last owner lets go without stopping it, on a thread of its own.
    std::weak_ptr<DeviceBridge> weak = bridge;
    // Moving bridge out leaves weak as the only other reference, so the reset on this thread is
    // the last owner going.
    testing::WaitingThread dropper([owned = std::move(bridge)]() mutable { owned.reset(); });
    EXPECT_TRUE(dropper.asleep()) << "ended without waiting for the write and the block";
    device->releaseWrite();
    player->release();
    dropper.join();

    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(device->isOpen());
    // Only the held write reaches the device; dropping the bridge this way writes no neutral
    // report.
    EXPECT_EQ(device->writes(), std::vector<Bytes>{light.encoded()});
}

// A sound server that takes connections and never answers them, until it hangs up.
class SilentSoundServer {
public:
    SilentSoundServer() {
        // A Unix stream socket in a temporary folder. Any failed step throws, so a test never runs
        // against a half-made server.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = (folder_.path() / "native").string();
        // At most sun_path minus one bytes are copied into the zeroed address, so the path stays
        // terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("no silent server");
        address_ = "unix:" + path;
        // Accepts connections and keeps them open unread. The loop ends when accept fails after
        // the destructor's shutdown.
        acceptor_ = std::thread([this] {
            for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                std::lock_guard guard(lock_);
                clients_.push_back(client);
            }
        });
    }
    // Shutdown first so the acceptor thread can be joined, then accepted connections and the
    // listening socket are closed.
    ~SilentSoundServer() {
        ::shutdown(fd_, SHUT_RDWR);  // ends the accept
        acceptor_.join();
        hangUp();
        ::close(fd_);
    }
    const std::string& address() const { return address_; }
    // Connections taken and left waiting.
    std::size_t waiting() const {
        std::lock_guard guard(lock_);
        return clients_.size();
    }
    // Closing the accepted connections gives the waiting client end-of-stream, which is what frees
    // a player stuck on this server.
    void hangUp() {
        std::lock_guard guard(lock_);
        for (int client : clients_) ::close(client);
        clients_.clear();
    }

private:
    testing::TempFolder folder_;
    int fd_ = -1;
    std::string address_;
    mutable std::mutex lock_;
    std::vector<int> clients_;
    std::thread acceptor_;
};

TEST_F(DeviceBridgeTest, ATickNeverWaitsForAPlayerStuckOnASoundServerThatDoesNotAnswer) {
    // A controller whose haptics stopped coming 2.5 s ago, so the tick has a
    // player to stop, and another whose player waits on a server that never answers.
    auto quiet = addDualSense(191, 0x1310);
    auto waiting = addDualSense(192, 0x1320);
    SilentSoundServer silent;
    // It waits for as long as the test needs: only the hang-up ends it.
    auto stuck = hapticPlayerFactory(
        std::make_shared<platform::pulse::PulseHapticOutput>(silent.address(), "/sys", std::chrono::minutes(2)));
    auto recording = std::make_shared<RecordingHaptics>();
    DeviceBridge::Options options;
    options.platform = platform;
    options.print = [](const std::string&) {};
    options.makeHaptics = [&](const HIDDevice& device) -> std::shared_ptr<DeviceHaptics> {
        if (device.registryID() == 191) return recording;
        return stuck(device);
    };
    bridge = DeviceBridge::create(options);
    bridge->start(sender, true, selection);
    std::set<std::uint8_t> slots{expectAttach().device, expectAttach().device};
    ASSERT_EQ(slots, (std::set<std::uint8_t>{0, 1}));
    // Slots were handed out in an unfixed order, so each controller's slot is read back from the
    // snapshot.
    const std::uint8_t quietSlot = slot(0)->identity == identityOf(*quiet) ? 0 : 1;
    const std::uint8_t waitingSlot = 1 - quietSlot;
    const std::vector<std::int16_t> samples(8, 100);
    pc.send(Type::haptic, Wire::Haptics::encode(quietSlot, 2, 0, samples));
    ASSERT_TRUE(eventually([&] { return recording->isPlaying(); }));
    {
        std::lock_guard guard(recording->lock);
        // Moving the last block 2.5 s back gives the next tick a player to stop.
        recording->last = DeviceHaptics::Clock::now() - 2500ms;
    }

    // The waiting controller's player knocks on the silent server and stays there.
    pc.send(Type::haptic, Wire::Haptics::encode(waitingSlot, 2, 0, samples));
    ASSERT_TRUE(eventually([&] { return silent.waiting() == 1; }));

    // The runtime's timer calls the tick: it comes back while the player still waits.
    std::atomic<bool> ticked{false};
    // The tick runs on its own thread so the test can check whether it returned while the player
    // is still blocked.
    std::thread timer([&] {
        bridge->tick();
        ticked = true;
    });
    const bool tickReturned = eventually([&] { return ticked.load(); }, 20s);
    EXPECT_TRUE(tickReturned) << "the tick waited on the sound server";
    EXPECT_EQ(silent.waiting(), 1u);
    // The recording player is still playing: its stop waits behind the stuck player on the same
    // haptic queue.
    EXPECT_TRUE(recording->isPlaying()) << "the silence rule waits its turn behind the stuck player";

    silent.hangUp();
    timer.join();
    EXPECT_TRUE(eventually([&] { return !recording->isPlaying(); })) << "the silence rule still ran";
    // Once the haptic queue is through, the waiting controller says why it has no haptics.
    bridge->tick();
    EXPECT_TRUE(eventually([&] { return slot(waitingSlot)->hapticError.has_value(); }));
}

TEST(DeviceBridgeRules, OnePerPhysicalDeviceKeepsTheLowestInterfaceInOrderOfLocations) {
    // Every device has the same IDs and usage; only location and interface number differ, and a
    // missing number is allowed.
    auto at = [](std::uint64_t id, std::int64_t location, std::optional<std::int64_t> interfaceNumber) {
        auto device = FakeHIDDevice::usb(id, 1, 1, "d", {1, 5}, location);
        device->mutableProperties().interfaceNumber = interfaceNumber;
        return std::shared_ptr<HIDDevice>(device);
    };
    const std::vector<std::shared_ptr<HIDDevice>> devices = {
        at(1, 7, 3), at(2, 9, 1), at(3, 7, 0), at(4, 7, 2), at(5, 9, std::nullopt), at(6, 9, 0),
    };
    std::vector<std::uint64_t> chosen;
    // Location 7 keeps ID 3, its interface 0 among 3, 0 and 2. At location 9, ID 5 (no number) and
    // ID 6 both count as interface 0, and ID 5 comes first.
    for (const auto& device : DeviceBridge::onePerPhysicalDevice(devices)) chosen.push_back(device->registryID());
    // Location 7 first; at 9 an absent number counts as 0 and ties keep the first.
    EXPECT_EQ(chosen, (std::vector<std::uint64_t>{3, 5}));
}

TEST(DeviceBridgeRules, OnlyNoticeableChangesCountAsInput) {
    const GamepadState base;
    // Copies the neutral base and applies one change, so each case differs from base in a single
    // field.
    auto with = [&](auto change) {
        GamepadState s = base;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        GamepadState state;
        bool counts;
    };
    GamepadState touched = base;
    touched.touch = {GamepadState::TouchPoint{true, 1, 10, 10}, {}};
    const Case cases[] = {
        {"same", base, false},
        {"stick jitter of 3", with([](GamepadState& s) { s.left.x += 3; }), false},
        {"stick moved by 4", with([](GamepadState& s) { s.right.y -= 4; }), true},
        {"button", with([](GamepadState& s) { s.buttons.rawValue = GamepadState::Buttons::ps; }), true},
        {"d-pad", with([](GamepadState& s) { s.dpad = GamepadState::DPad::up; }), true},
        {"trigger", with([](GamepadState& s) { s.r2 = 1; }), true},
        {"touch", touched, true},
        {"gyro only", with([](GamepadState& s) { s.gyro.x = 500; }), false},
    };
    // Each state is compared with base as the previous state; the case name is printed with any
    // mismatch.
    for (const auto& c : cases) EXPECT_EQ(DeviceBridge::hasInput(c.state, base), c.counts) << c.name;
}

}  // namespace
}  // namespace tessavane
