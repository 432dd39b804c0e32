// Many threads on one sender at once, as the runtime drives it: audio from the
// capture thread, device input from the device thread, hellos from the timer,
// and receives on the sender's own queue. Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/link/sender.h"
#include "link_test_support.h"
#include "receiver.h"

namespace tessavane {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

TEST(SenderStress, ConcurrentSendsAndReceivesUseEverySequenceNumberOnce) {
    test_peer::Receiver::Settings settings;
    settings.key = Bytes(32, 0x11);
    test_peer::Receiver receiver(settings);
    const auto port = receiver.start();
    ASSERT_TRUE(port);
    SenderOptions options;
    options.print = [](const std::string&) {};
    auto sender = Sender::create({"127.0.0.1", *port}, settings.key, "Rig", options);
    std::atomic<int> outputs{0};
    sender->setOnDeviceOutput([&](std::uint8_t, const Bytes&) { ++outputs; });
    sender->start();

    const auto until = std::chrono::steady_clock::now() + 2s;
    std::atomic<int> sent{0};
    // Paced so the receiver's socket buffer never overflows: every datagram must arrive.
    auto loop = [&](auto&& body, std::chrono::microseconds pause) {
        return std::thread([&, body, pause] {
            for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
                body(i);
                ++sent;
                std::this_thread::sleep_for(pause);
            }
        });
    };
    std::thread audio = loop([&](int i) { sender->sendAudio(Bytes(80, std::uint8_t(i))); }, 1000us);
    std::thread devices = loop([&](int i) { sender->sendDeviceInput(std::uint8_t(i % 4), Bytes{1, 2, 3}); }, 1000us);
    std::thread hellos = loop([&](int i) { sender->sendHello(); sender->muted = i % 2 == 0; }, 20000us);
    std::thread replies([&] {
        for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < until; ++i) {
            receiver.sendDeviceOutput(std::uint8_t(i % 4), Bytes{9});
            (void)sender->snapshot();
            std::this_thread::sleep_for(2ms);
        }
    });
    audio.join();
    devices.join();
    hellos.join();
    replies.join();

    ASSERT_TRUE(eventually([&] { return receiver.received() == std::uint64_t(sent.load()); }))
        << receiver.received() << " of " << sent.load();
    std::set<std::uint32_t> numbers;
    for (const auto& s : receiver.seen()) numbers.insert(s.header.seq);
    EXPECT_EQ(numbers.size(), std::size_t(sent.load()));
    EXPECT_EQ(*numbers.rbegin(), std::uint32_t(sent.load() - 1));
    EXPECT_GT(outputs.load(), 0);
    EXPECT_EQ(sender->deviceOutputsReceived(), std::uint64_t(outputs.load()));
    sender->stop();
}

}  // namespace
}  // namespace tessavane
