/*
 * Drives hidraw devices found by HidrawPlatform in the fake tree, with FIFOs or plain files
 * serving as device nodes. The tests cover reading, writing, failure codes, access hints and
 * hot-plug watching. Handlers run on a HIDRunLoopThread and record what they get in an Inbox. The
 * test thread waits on the Inbox with a timeout, so a lost report fails the test instead of
 * hanging it. Tests close the device or drop the watch before stopping the thread.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "fake_sysfs.h"
#include "platform/linux/hidraw/hidraw_platform.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tessavane {
namespace {

// What a handler saw, for a test thread to wait on.
class Inbox {
public:
    // Each call wakes every waiter; allOnThread_ turns false for good once any item arrives off
    // the loop thread.
    void put(Bytes bytes, bool onThread) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(bytes));
        allOnThread_ = allOnThread_ && onThread;
        changed_.notify_all();
    }
    // Returns false when fewer than count items arrived within five seconds.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return items_.size() >= count; });
    }
    // Returns a copy taken under the lock, so callers may inspect it while handlers keep adding.
    std::vector<Bytes> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    bool allOnThread() {
        std::lock_guard lock(mutex_);
        return allOnThread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> items_;
    bool allOnThread_ = true;
};

// ASSERT_ macros need a function returning void, so the check lives here; a short or failed write
// fails the test.
void writeAll(int fd, const Bytes& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

class HidHidrawDevice : public ::testing::Test {
protected:
    void SetUp() override { testing::FakeSysfs::populate(tree); }
    // Builds a new platform and enumerates afresh on each call, so nodes made after SetUp are
    // seen; at throws when the index is past the end.
    std::shared_ptr<HIDDevice> device(std::size_t index) {
        auto all = HidrawPlatform(tree.sysfs(), tree.dev()).findAll();
        return all.at(index);
    }

    testing::FakeSysfs tree;
};

TEST_F(HidHidrawDevice, InputReportsArriveWholeOnTheReadingThreadAndOnlyAtTheLatestHandler) {
    auto node = tree.makeFifoNode(0);
    auto pad = device(0);
    ASSERT_EQ(pad->open(), kIOReturnSuccess);
    ASSERT_TRUE(pad->isOpen());
    HIDRunLoopThread thread;
    thread.start("tessavane.devices");

    Inbox first, second;
    // The second startReading replaces this handler, so first must stay empty.
    pad->startReading(thread, [&](ByteView r) { first.put(Bytes(r.begin(), r.end()), thread.isCurrent()); });
    pad->startReading(thread, [&](ByteView r) { second.put(Bytes(r.begin(), r.end()), thread.isCurrent()); });

    // The writer opens only after the pad has opened the FIFO, because a nonblocking write-only
    // open of a FIFO with no reader fails.
    int writer = ::open(node.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    Bytes report(64, 0x80);
    report[0] = 0x01;
    writeAll(writer, report);
    // Waiting after each write keeps reports apart: a FIFO has no message boundaries, so writes
    // made before a read could arrive merged.
    ASSERT_TRUE(second.waitFor(1));
    writeAll(writer, Bytes{0x01, 0x02, 0x03});
    ASSERT_TRUE(second.waitFor(2));
    // Longer than the descriptor promised: still passed on whole.
    Bytes oversized(200, 0x55);
    writeAll(writer, oversized);
    ASSERT_TRUE(second.waitFor(3));
    EXPECT_EQ(second.items(), (std::vector<Bytes>{report, Bytes{0x01, 0x02, 0x03}, oversized}));
    EXPECT_TRUE(second.allOnThread());
    EXPECT_TRUE(first.items().empty());

    // Stopped, nothing is read; read again, what waited arrives.
    pad->stopReading();
    writeAll(writer, Bytes{0x07});
    Inbox third;
    pad->startReading(thread, [&](ByteView r) { third.put(Bytes(r.begin(), r.end()), thread.isCurrent()); });
    ASSERT_TRUE(third.waitFor(1));
    EXPECT_EQ(third.items().front(), Bytes{0x07});
    // second's count staying at 3 shows the stopped handler got nothing more.
    EXPECT_EQ(second.items().size(), 3u);

    pad->stopReading();
    pad->close();
    EXPECT_FALSE(pad->isOpen());
    ::close(writer);
    thread.stop();
}

TEST_F(HidHidrawDevice, ADescriptorPromisingGigabyteReportsIsNotBelievedAndReadingStillWorks) {
    // Report size and count of 2^32 - 1: 137 GB per input report, as the descriptor tells it.
    const Bytes huge{0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF,
                     0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0xC0};
    // hidraw9 is numbered above every node populate made, so it is the last one findAll returns.
    tree.addHID("platform/fake/serial0", std::nullopt, "0018:1234:5678.0009", "0018:00001234:00005678", "Liar", "",
                huge, 9);
    auto node = tree.makeFifoNode(9);
    auto all = HidrawPlatform(tree.sysfs(), tree.dev()).findAll();
    auto liar = all.back();
    ASSERT_EQ(liar->properties().product, std::optional<std::string>("Liar"));
    // The refused size shows as 0, while the application usage is still read.
    EXPECT_EQ(liar->properties().maxInputReportSize, std::optional<std::int64_t>(0));
    EXPECT_EQ(liar->usagePairs(), (std::vector<HIDUsagePair>{{1, 5}}));

    ASSERT_EQ(liar->open(), kIOReturnSuccess);
    HIDRunLoopThread thread;
    thread.start("tessavane.devices");
    Inbox inbox;
    liar->startReading(thread, [&](ByteView r) { inbox.put(Bytes(r.begin(), r.end()), thread.isCurrent()); });
    int writer = ::open(node.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // A 300-byte report arrives whole even though the descriptor's size was refused.
    writeAll(writer, Bytes(300, 0x42));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.items().front(), Bytes(300, 0x42));
    liar->close();
    ::close(writer);
    thread.stop();
}

TEST_F(HidHidrawDevice, OutputReportsAreWrittenAsTheyAre) {
    // A plain file serves as the node, so the written bytes can be read back after close.
    auto node = tree.dev() / "hidraw3";
    std::ofstream(node).close();
    auto keyboard = device(3);
    EXPECT_EQ(keyboard->setReport(Bytes{0x00, 0x01}), kIOReturnNotOpen);
    ASSERT_EQ(keyboard->open(), kIOReturnSuccess);
    // An empty report is refused, so the file ends up holding only the one good report.
    EXPECT_EQ(keyboard->setReport(Bytes{}), kIOReturnBadArgument);
    EXPECT_EQ(keyboard->setReport(Bytes{0x02, 0xAA, 0xBB}), kIOReturnSuccess);
    keyboard->close();
    std::ifstream in(node, std::ios::binary);
    Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, (Bytes{0x02, 0xAA, 0xBB}));
}

TEST_F(HidHidrawDevice, FailuresComeBackAsStatusCodes) {
    // No node: the device is gone.
    auto pad = device(0);
    // populate makes no /dev nodes, so this open finds none.
    EXPECT_EQ(pad->open(), kIOReturnNoDevice);
    EXPECT_FALSE(pad->isOpen());
    EXPECT_EQ(pad->featureReport(0x20, 64).status, kIOReturnNotOpen);

    // A node that is not a hidraw device refuses the feature request.
    tree.makeFifoNode(0);
    // After a failed open, the same object opens once the node exists.
    ASSERT_EQ(pad->open(), kIOReturnSuccess);
    auto feature = pad->featureReport(0x20, 64);
    EXPECT_EQ(feature.status, kIOReturnUnsupported);
    EXPECT_TRUE(feature.data.empty());
    pad->close();
}

TEST_F(HidHidrawDevice, AWriteAfterCloseFailsAndNeverReachesTheNodeThatGetsTheDescriptorNext) {
    // Both nodes are plain files so either can open; the keyboard's stays empty unless a write
    // meant for the pad reaches it.
    for (int number : {0, 3}) std::ofstream(tree.dev() / ("hidraw" + std::to_string(number))).close();
    auto pad = device(0);
    auto keyboard = device(3);
    // Opening then closing /dev/null yields the lowest free descriptor number, which the next open
    // in this process gets.
    auto lowestFree = [] {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(fd);
        return fd;
    };
    const int padNumber = lowestFree();
    ASSERT_EQ(pad->open(), kIOReturnSuccess);
    pad->close();
    ASSERT_EQ(keyboard->open(), kIOReturnSuccess);
    // Confirms the keyboard now holds the number the pad had, so a write through the pad's old
    // number would land in hidraw3.
    ASSERT_NE(lowestFree(), padNumber) << "the keyboard did not take the pad's old number";

    EXPECT_EQ(pad->setReport(Bytes{0x02, 0x11}), kIOReturnNotOpen);
    EXPECT_EQ(pad->featureReport(0x20, 8).status, kIOReturnNotOpen);
    keyboard->close();
    // An empty hidraw3 shows neither call on the closed pad wrote to the keyboard's node.
    EXPECT_EQ(fs::file_size(tree.dev() / "hidraw3"), 0u);
}

TEST_F(HidHidrawDevice, ARefusedAccessNamesTheRuleLineForThatDeviceAndWhereItGoes) {
    struct Case {
        std::size_t index;
        std::string rule;
        std::string file;
    };
    const Case cases[] = {
        {0, R"(KERNEL=="hidraw*", ATTRS{idVendor}=="054c", ATTRS{idProduct}=="0ce6", TAG+="uaccess")",
         "/etc/udev/rules.d/70-tessavane-054c-0ce6.rules"},
        {3, R"(KERNEL=="hidraw*", ATTRS{idVendor}=="046d", ATTRS{idProduct}=="c31c", TAG+="uaccess")",
         "/etc/udev/rules.d/70-tessavane-046d-c31c.rules"},
        // Over Bluetooth the USB attributes above the node belong to the adapter.
        {4, R"(KERNEL=="hidraw*", KERNELS=="*054C:05C4*", TAG+="uaccess")",
         "/etc/udev/rules.d/70-tessavane-054c-05c4.rules"},
    };
    for (const auto& c : cases) {
        auto d = device(c.index);
        // Both privilege codes must give the same device-specific hint.
        for (IOReturn code : {kIOReturnNotPrivileged, kIOReturnNotPermitted}) {
            auto hint = d->accessHint(code);
            ASSERT_TRUE(hint) << c.index;
            EXPECT_NE(hint->find(c.rule), std::string::npos) << *hint;
            EXPECT_NE(hint->find(c.file), std::string::npos) << *hint;
        }
        // Other failures keep their general hint.
        EXPECT_EQ(d->accessHint(kIOReturnExclusiveAccess), IOKitError::reason(kIOReturnExclusiveAccess));
        EXPECT_FALSE(d->accessHint(kIOReturnTimeout));
    }
}

TEST_F(HidHidrawDevice, HotPlugEventsNameTheNodeThatCameOrWent) {
    HIDRunLoopThread thread;
    thread.start("tessavane.devices");
    HidrawPlatform platform(tree.sysfs(), tree.dev());
    Inbox events;
    HIDPlatform::WatchResult watch;
    // The watch is made inside sync, on the loop thread itself.
    thread.sync([&] {
        watch = platform.watch(thread, [&](const HIDHotPlugEvent& e) {
            Bytes text(e.node.begin(), e.node.end());
            text.push_back(e.kind == HIDHotPlugEvent::Kind::added ? '+' : '-');
            events.put(std::move(text), thread.isCurrent());
        });
    });
    ASSERT_TRUE(watch.watch);
    EXPECT_EQ(watch.status, kIOReturnSuccess);

    // The first event must be the FIFO's, so this non-hid file must raise none.
    std::ofstream(tree.dev() / "not-a-hid-node").close();
    auto node = tree.makeFifoNode(9);
    ASSERT_TRUE(events.waitFor(1));
    auto added = events.items().size();
    fs::remove(node);
    // Creating a node may be followed by a change of its attributes; the removal comes last.
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    // Waits for up to three more events and stops at the first removal, leaving that removal as
    // the last event.
    for (std::size_t n = added + 1; n < added + 4 && events.waitFor(n); ++n)
        if (text(events.items().back()).back() == '-') break;
    auto seen = events.items();
    EXPECT_EQ(text(seen.front()), node.string() + "+");
    EXPECT_EQ(text(seen.back()), node.string() + "-");
    EXPECT_TRUE(events.allOnThread());

    // The watch is released before the thread stops.
    watch.watch.reset();
    // With no folder to watch there is no watch, and the caller learns why.
    HidrawPlatform nowhere(tree.sysfs(), tree.dev() / "missing");
    auto failed = nowhere.watch(thread, [](const HIDHotPlugEvent&) {});
    EXPECT_FALSE(failed.watch);
    EXPECT_EQ(failed.status, kIOReturnNoDevice);
    thread.stop();
}

}  // namespace
}  // namespace tessavane
