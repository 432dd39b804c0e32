/*
 * Drives the fake HID device and platform against a real HIDRunLoopThread. Input reports go only
 * to an open device that is reading, and they arrive on that thread in order. Failures are
 * injected per call kind: open, writes, one feature report or watch creation. Hot-plug events
 * reach live watches only, and the Seen helper lets the test thread wait for callbacks running
 * elsewhere.
 */
#include "platform/fake/fake_hid.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tessavane {
namespace {

using namespace std::chrono_literals;

// Collects strings from callbacks on another thread; waitFor returns false after 5 s without n
// items, so a lost callback fails the test instead of hanging it.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> items;
    void put(std::string s) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(s));
        changed.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return items.size() >= n; });
    }
};

TEST(HidFake, ScriptedReportsReachTheReaderOnItsThreadAndWritesAreRecorded) {
    HIDRunLoopThread thread;
    thread.start("tessavane.devices");
    auto pad = FakeHIDDevice::dualSense(7, 0x03200000, 3);
    // Before open() and startReading a report is not taken, so deliverInput returns false.
    EXPECT_FALSE(pad->deliverInput({0x01}));  // not open, not read
    ASSERT_EQ(pad->open(), kIOReturnSuccess);
    Seen seen;
    pad->startReading(thread, [&](ByteView r) {
        seen.put(std::to_string(r.size()) + (thread.isCurrent() ? " on thread" : " elsewhere"));
    });
    EXPECT_TRUE(pad->deliverInput(Bytes(64, 1)));
    EXPECT_TRUE(pad->deliverInput(Bytes(10, 1)));
    ASSERT_TRUE(seen.waitFor(2));
    EXPECT_EQ(seen.items, (std::vector<std::string>{"64 on thread", "10 on thread"}));

    EXPECT_EQ(pad->setReport(Bytes{0x02, 0x01}), kIOReturnSuccess);
    // An empty report is refused with BadArgument, and neither it nor the write failed by
    // failWrites is kept in writes().
    EXPECT_EQ(pad->setReport(Bytes{}), kIOReturnBadArgument);
    pad->failWrites(kIOReturnNotPrivileged);
    EXPECT_EQ(pad->setReport(Bytes{0x02, 0x02}), kIOReturnNotPrivileged);
    EXPECT_EQ(pad->writes(), (std::vector<Bytes>{{0x02, 0x01}}));

    // The fake answers a known feature report with the requested length and the report ID as its
    // first byte; an unknown ID gives Unsupported.
    auto firmware = pad->featureReport(0x20, 64);
    EXPECT_EQ(firmware.status, kIOReturnSuccess);
    EXPECT_EQ(firmware.data.size(), 64u);
    EXPECT_EQ(firmware.data[0], 0x20);
    EXPECT_EQ(pad->featureReport(0x05, 10).data.size(), 10u);
    EXPECT_EQ(pad->featureReport(0x77, 10).status, kIOReturnUnsupported);

    pad->close();
    EXPECT_FALSE(pad->isReading());
    EXPECT_FALSE(pad->deliverInput({0x01}));
    thread.stop();
}

TEST(HidFake, InjectedFailuresAndMissingDescriptors) {
    auto pad = FakeHIDDevice::dualSense(1, 0x1);
    auto descriptors = pad->readUSBDescriptors();
    EXPECT_TRUE(descriptors.device && descriptors.configuration && pad->reportDescriptor());

    pad->failOpen(kIOReturnExclusiveAccess);
    EXPECT_EQ(pad->open(), kIOReturnExclusiveAccess);
    EXPECT_FALSE(pad->isOpen());
    pad->failOpen(kIOReturnSuccess);
    EXPECT_EQ(pad->open(), kIOReturnSuccess);
    // The refused open still counts, so two attempts give a count of 2.
    EXPECT_EQ(pad->openCount(), 2);
    pad->failFeatureReport(0x09, kIOReturnNotResponding);
    EXPECT_EQ(pad->featureReport(0x09, 20).status, kIOReturnNotResponding);

    // Taking away the configuration descriptor or the USB parent shows in readUSBDescriptors, and
    // without a parent isUSB() is false.
    pad->setDescriptors({Bytes(18, 0), std::nullopt, std::nullopt});
    EXPECT_FALSE(pad->readUSBDescriptors().configuration);
    pad->setUSBParent(false);
    EXPECT_EQ(pad->readUSBDescriptors().error, "no parent IOUSBHostDevice");
    EXPECT_FALSE(pad->isUSB());
}

TEST(HidFake, PlatformAnnouncesArrivalsAndDeparturesToLiveWatchesOnly) {
    HIDRunLoopThread thread;
    thread.start("tessavane.devices");
    FakeHIDPlatform platform;
    // A device added before the watch exists raises no event, so only the later add and the remove
    // are expected.
    platform.add(FakeHIDDevice::dualSense(1, 0x10));
    Seen seen;
    auto result = platform.watch(thread, [&](const HIDHotPlugEvent& e) {
        seen.put((e.kind == HIDHotPlugEvent::Kind::added ? "+" : "-") + e.node);
    });
    ASSERT_TRUE(result.watch);
    platform.add(FakeHIDDevice::usb(2, 0x046D, 0xC31C, "USB Keyboard", {1, 6}, 0x20));
    platform.remove(1);
    platform.remove(1);  // already gone: no event
    ASSERT_TRUE(seen.waitFor(2));
    // Running an empty job on the thread flushes any event still queued, so a wrong third event
    // would show in the comparison.
    thread.sync([] {});
    EXPECT_EQ(seen.items, (std::vector<std::string>{"+fake:2", "-fake:1"}));
    ASSERT_EQ(platform.findAll().size(), 1u);
    EXPECT_EQ(platform.findAll()[0]->registryID(), 2u);

    // Dropping the watch handle unregisters it; failWatch then makes the next watch() return no
    // handle and the injected status.
    result.watch.reset();
    EXPECT_EQ(platform.watchCount(), 0u);
    platform.failWatch(kIOReturnNoResources);
    auto failed = platform.watch(thread, [](const HIDHotPlugEvent&) {});
    EXPECT_FALSE(failed.watch);
    EXPECT_EQ(failed.status, kIOReturnNoResources);
    thread.stop();
}

}  // namespace
}  // namespace tessavane
