// A sender and the test receiver over real loopback sockets.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/link/sender.h"
#include "core/wire/device_channel.h"
#include "core/wire/link_payloads.h"
#include "link_test_support.h"
#include "receiver.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace testing_support;
using test_peer::Receiver;

// Both ends get the same 32-byte key, so each can open what the other seals.
Bytes testKey() { return Bytes(32, 0x7C); }

class SenderLoopback : public ::testing::Test {
protected:
    // Every test starts with a default receiver. A test that needs other settings calls startWith
    // again, which replaces both ends.
    void SetUp() override { startWith({}); }

    void startWith(Receiver::Settings settings) {
        // The sender is released before the receiver it targets, and the pair that SetUp made can
        // be swapped out.
        sender.reset();
        receiver.reset();
        // Set here, so any key in the caller's settings is overwritten.
        settings.key = testKey();
        receiver = std::make_unique<Receiver>(settings);
        std::string error;
        const auto port = receiver->start(&error);
        // start fills error and returns nothing when the receiver cannot bind.
        ASSERT_TRUE(port) << error;
        SenderOptions options;
        options.print = lines.sink();
        sender = Sender::create({"127.0.0.1", *port}, testKey(), "Test Rig", options);
        sender->start();
    }

    // Sends a hello and waits for the pong that answers it.
    bool helloAnswered() {
        // Compared with the previous pong time rather than checked for presence, so a pong that
        // answered an earlier hello does not count.
        const auto before = sender->lastPongAt();
        sender->sendHello();
        return eventually([&] { return sender->lastPongAt() != before; });
    }

    Lines lines;
    std::unique_ptr<Receiver> receiver;
    // Declared last, so it is destroyed first, before the receiver and the Lines its print
    // callback writes into.
    std::shared_ptr<Sender> sender;
};

TEST_F(SenderLoopback, HelloPongGivesRoundTripAndThePcsCounts) {
    ASSERT_TRUE(helloAnswered());
    sender->sendAudio(Bytes{1, 2, 3});
    sender->sendAudio(Bytes{4});
    ASSERT_TRUE(helloAnswered());
    const auto snapshot = sender->snapshot();
    // Two answered hellos mean at least one round trip was measured.
    ASSERT_TRUE(snapshot.rtt);
    EXPECT_GE(*snapshot.rtt, 0.0);
    // On loopback a round trip in milliseconds stays far below one second.
    EXPECT_LT(*snapshot.rtt, 1000.0);
    EXPECT_TRUE(snapshot.pong);
    EXPECT_EQ(snapshot.received, 4u);  // two hellos and two audio datagrams
    EXPECT_EQ(snapshot.lost, 0u);
    // sent counts only audio: neither hello is in it.
    EXPECT_EQ(snapshot.sent, 2u);
    // Each audio datagram counts as 40 plus its 4-byte frame index plus its frame, so {1,2,3}
    // gives 47 and {4} gives 45, 92 in all. Hellos add nothing to bytes.
    EXPECT_EQ(snapshot.bytes, (40u + 4 + 3) + (40u + 4 + 1));
    EXPECT_FALSE(snapshot.error);
}

TEST_F(SenderLoopback, EveryDatagramHasTheNextSequenceNumberAndItsOwnPayload) {
    // The first three sends go out while muted, so their headers carry Wire::Flags::muted and the
    // other five carry none, as the loop below checks.
    sender->muted = true;
    sender->sendHello();
    sender->sendAudio(Bytes{0xAA});
    sender->sendAudio(Bytes{0xBB});
    sender->muted = false;
    sender->sendDeviceInput(1, Bytes{0x10});
    sender->sendDeviceInput(1, Bytes{0x11});
    sender->sendDeviceInput(4, Bytes{0x12});  // no such device number: nothing goes out
    sender->sendDeviceDetach(2);
    sender->sendPacket(Wire::PacketType::bulkDone, Bytes{9, 9});
    sender->sendAudio(Bytes{0xCC});
    // Nine calls, minus the refused device-4 input, put eight datagrams on the wire.
    ASSERT_TRUE(eventually([&] { return receiver->seen().size() >= 8; }));
    const auto seen = receiver->seen();
    ASSERT_EQ(seen.size(), 8u);
    // Only the two device-1 inputs count; the refused device-4 input does not.
    EXPECT_EQ(sender->deviceReportsSent(), 2u);
    EXPECT_NE(sender->session(), 0u);

    const Wire::PacketType types[] = {Wire::PacketType::hello,        Wire::PacketType::audio,
                                      Wire::PacketType::audio,        Wire::PacketType::deviceInput,
                                      Wire::PacketType::deviceInput,  Wire::PacketType::deviceDetach,
                                      Wire::PacketType::bulkDone,     Wire::PacketType::audio};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        // With default options the numbers start at 0 and rise by one across every packet type,
        // muted or not.
        EXPECT_EQ(seen[i].header.seq, i);
        EXPECT_EQ(seen[i].header.type, types[i]);
        EXPECT_EQ(seen[i].header.session, sender->session());
        EXPECT_EQ(seen[i].header.room, sender->room());
        EXPECT_EQ(seen[i].header.flags, i < 3 ? Wire::Flags::muted : Wire::Flags::none);
    }
    // Hello: clock, 0, name length, name.
    EXPECT_EQ(seen[0].payload.size(), 10u + 8);
    // The fixed part is 10 bytes and ends with the length byte at index 9, which is 8 for "Test
    // Rig".
    EXPECT_EQ(seen[0].payload[9], 8);
    // Frame indices 0, 1, then 2 after the other types; report indices per device.
    EXPECT_EQ(seen[1].payload, (Bytes{0, 0, 0, 0, 0xAA}));
    // The frame index takes 4 bytes, low byte first, so {1,0,0,0} is frame 1.
    EXPECT_EQ(seen[2].payload, (Bytes{1, 0, 0, 0, 0xBB}));
    // Index 2 here shows that the inputs, the detach and bulkDone between the audio sends do not
    // advance the frame counter.
    EXPECT_EQ(seen[7].payload, (Bytes{2, 0, 0, 0, 0xCC}));
    // The device number comes first, then that device's own 4-byte report index (0, then 1 for the
    // second report), then the report.
    EXPECT_EQ(seen[3].payload, (Bytes{1, 0, 0, 0, 0, 0x10}));
    EXPECT_EQ(seen[4].payload, (Bytes{1, 1, 0, 0, 0, 0x11}));
    // A detach carries only the device number.
    EXPECT_EQ(seen[5].payload, (Bytes{2}));
}

// Four threads send across the end of the sequence: the link moves to the
// key's next session before the number would wrap, so no (session, sequence)
// is ever sealed twice, and the PC takes the new session as it comes.
TEST_F(SenderLoopback, BeforeTheSequenceWrapsTheLinkMovesToANewSession) {
    constexpr std::uint32_t last = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t before = 40;  // numbers left in the first session, the last one included
    auto sessions = std::make_shared<std::vector<std::uint32_t>>();
    auto sessionsLock = std::make_shared<std::mutex>();
    SenderOptions options;
    options.print = lines.sink();
    // max - 39 leaves exactly 40 numbers in the first session, max - 39 through max.
    options.firstSequence = last - (before - 1);
    // Hands out 700, 701 and so on and records each call. The shared pointers keep the list and
    // its mutex alive for as long as the sender keeps the callback.
    options.takeSession = [sessions, sessionsLock](ByteView) {
        std::lock_guard guard(*sessionsLock);
        sessions->push_back(700 + std::uint32_t(sessions->size()));
        return sessions->back();
    };
    Receiver::Settings settings;
    settings.key = testKey();
    receiver = std::make_unique<Receiver>(settings);
    std::string error;
    const auto port = receiver->start(&error);
    ASSERT_TRUE(port) << error;
    sender = Sender::create({"127.0.0.1", *port}, testKey(), "Test Rig", options);
    sender->start();
    // The first session is already taken when start returns, before any send.
    ASSERT_EQ(sender->session(), 700u);

    constexpr int perThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) {
                switch ((t + i) % 4) {
                    case 0: sender->sendAudio(Bytes{std::uint8_t(i)}); break;
                    // Device numbers 0 to 3 are all accepted, which the 100-datagram count below
                    // depends on.
                    case 1: sender->sendDeviceInput(std::uint8_t(t), Bytes{std::uint8_t(i)}); break;
                    case 2: sender->sendPacket(Wire::PacketType::bulkAck, Bytes{std::uint8_t(i)}); break;
                    default: sender->sendHello(); break;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    constexpr std::size_t total = 4 * perThread;
    ASSERT_TRUE(eventually([&] { return receiver->seen().size() >= total; })) << receiver->seen().size();

    std::set<std::pair<std::uint32_t, std::uint32_t>> nonces;
    std::map<std::uint32_t, std::set<std::uint32_t>> bySession;
    for (const auto& seen : receiver->seen()) {
        // A (session, sequence) pair that appears twice is a nonce sealed twice.
        EXPECT_TRUE(nonces.insert({seen.header.session, seen.header.seq}).second)
            << "sealed twice: session " << seen.header.session << ", sequence " << seen.header.seq;
        bySession[seen.header.session].insert(seen.header.seq);
    }
    // Exactly two calls: four threads racing at the boundary still switch sessions only once.
    EXPECT_EQ(*sessions, (std::vector<std::uint32_t>{700, 701})) << "one new session, taken once";
    ASSERT_EQ(bySession.size(), 2u);
    // 40 distinct numbers running from max - 39 to max means the first session used every number,
    // none skipped.
    EXPECT_EQ(bySession[700].size(), before);
    EXPECT_EQ(*bySession[700].begin(), last - (before - 1));
    EXPECT_EQ(*bySession[700].rbegin(), last);
    // The other 60 start again at 0 under session 701 and run to 59 with no gaps.
    EXPECT_EQ(bySession[701].size(), total - before);
    EXPECT_EQ(*bySession[701].begin(), 0u);
    EXPECT_EQ(*bySession[701].rbegin(), total - before - 1);
    EXPECT_EQ(sender->session(), 701u);

    // The PC answers the new session.
    EXPECT_TRUE(helloAnswered());
}

TEST_F(SenderLoopback, DropsWrongRoomWrongDirectionAndForgedDatagrams) {
    ASSERT_TRUE(helloAnswered());
    const auto before = sender->snapshot();
    // Its fields are arbitrary. If it were accepted, the snapshot's pong or its counts would move.
    const Wire::Pong fake{0, 999, 999};
    const auto pong = Wire::pongPayload(fake);
    const auto output = Wire::DeviceChannel::outputPayload(0, Bytes{1, 2});

    auto forged = receiver->seal(Wire::PacketType::pong, pong, sender->room(), Wire::Direction::fromHost);
    // Flipping one bit of the sealed bytes makes the datagram fail to open.
    forged[forged.size() - 1] ^= 1;
    // In order: a wrong room, a pong marked as going toward the host, a device output for another
    // room, a haptic block going the wrong way, the corrupted seal, and 30 bytes that are no
    // datagram at all.
    const Bytes bad[] = {
        receiver->seal(Wire::PacketType::pong, pong, sender->room() + 1, Wire::Direction::fromHost),
        receiver->seal(Wire::PacketType::pong, pong, sender->room(), Wire::Direction::toHost),
        receiver->seal(Wire::PacketType::deviceOutput, output, sender->room() ^ 0x100, Wire::Direction::fromHost),
        receiver->seal(Wire::PacketType::haptic, Bytes{0, 1, 0, 0, 0, 0}, sender->room(), Wire::Direction::toHost),
        forged,
        Bytes(30, 0x54),
    };
    std::atomic<int> outputs{0};
    // Counts every device output the sender passes on; only the good one should get here.
    sender->setOnDeviceOutput([&](std::uint8_t, const Bytes&) { ++outputs; });
    for (const auto& datagram : bad) receiver->sendRaw(datagram);
    // A good one behind them: once it is in, the bad ones have been handled.
    receiver->sendDeviceOutput(3, Bytes{7});
    ASSERT_TRUE(eventually([&] { return sender->deviceOutputsReceived() == 1; }));

    const auto after = sender->snapshot();
    // One output only, so the device output for another room was not delivered.
    EXPECT_EQ(outputs.load(), 1);
    EXPECT_EQ(after.pong, before.pong);
    EXPECT_EQ(after.received, before.received);
    EXPECT_EQ(after.lost, before.lost);
    EXPECT_EQ(sender->hapticBlocksReceived(), 0u);
}

TEST_F(SenderLoopback, PongFromTheFutureGivesZeroRoundTrip) {
    Receiver::Settings settings;
    // The receiver echoes a send time 60 s in the future, so the raw difference would be negative;
    // the sender must report 0 instead.
    settings.pongEchoOffsetMs = 60'000;
    startWith(settings);
    ASSERT_TRUE(helloAnswered());
    EXPECT_EQ(sender->lastRTTms(), 0.0);
}

TEST_F(SenderLoopback, DeviceMessagesReachTheirCallbacks) {
    std::mutex lock;
    std::vector<std::pair<std::uint8_t, Bytes>> outputs;
    std::vector<std::uint8_t> acks;
    std::vector<Wire::Haptics::Block> blocks;
    sender->setOnDeviceOutput([&](std::uint8_t device, const Bytes& report) {
        std::lock_guard guard(lock);
        outputs.emplace_back(device, report);
    });
    sender->setOnDeviceAck([&](std::uint8_t device) {
        std::lock_guard guard(lock);
        acks.push_back(device);
    });
    sender->setOnHaptic([&](const Wire::Haptics::Block& block) {
        std::lock_guard guard(lock);
        blocks.push_back(block);
    });
    // A single device descriptor for device 2. The test waits for the receiver's ack of this
    // attach before sending anything back.
    const Wire::DeviceChannel::Descriptor descriptors[] = {{Wire::DeviceChannel::DescriptorKind::device, {0x12, 1}}};
    sender->sendDeviceAttach(2, descriptors);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !acks.empty();
    }));
    receiver->sendDeviceOutput(2, Bytes{0x02, 0xFF});
    const std::int16_t samples[] = {100, -100, 5, -5};
    // The second argument is the channel count (nine is refused below), and 41 becomes the block's
    // index.
    receiver->sendHaptic(2, 2, 41, samples);
    receiver->sendHaptic(2, 9, 42, samples);  // nine channels: not a block
    receiver->sendDeviceOutput(2, Bytes{});   // too short
    receiver->sendDeviceOutput(1, Bytes{0x03});
    // Two outputs get through, {0x02, 0xFF} for device 2 and {0x03} for device 1, while the empty
    // one is refused. The last of them is sent after both haptic blocks, so by then they have been
    // handled too.
    ASSERT_TRUE(eventually([&] { return sender->deviceOutputsReceived() == 2; }));

    std::lock_guard guard(lock);
    EXPECT_EQ(acks, (std::vector<std::uint8_t>{2}));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0], (std::pair<std::uint8_t, Bytes>{2, {0x02, 0xFF}}));
    EXPECT_EQ(outputs[1], (std::pair<std::uint8_t, Bytes>{1, {0x03}}));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].index, 41u);
    EXPECT_EQ(blocks[0].samples, (std::vector<std::int16_t>{100, -100, 5, -5}));
    EXPECT_EQ(sender->hapticBlocksReceived(), 1u);
}

TEST_F(SenderLoopback, AttachAbove1400BytesIsRefusedWithALineAndAnError) {
    using Wire::DeviceChannel::Descriptor;
    using Wire::DeviceChannel::DescriptorKind;
    // Payload = 2 + 3 + descriptor bytes.
    const Descriptor fits[] = {{DescriptorKind::hidReport, Bytes(1355, 0x05)}};
    // 1356 descriptor bytes make a 1361-byte payload, the size the refusal line reports. 1355
    // bytes make 1360, which with the 40 counted per datagram comes to exactly 1400.
    const Descriptor tooBig[] = {{DescriptorKind::hidReport, Bytes(1356, 0x05)}};

    sender->sendDeviceAttach(1, tooBig);
    EXPECT_EQ(lines.count("tessavane: descriptors for device 1 do not fit in one packet (1361 bytes)"), 1);
    // Compared with the translated text from L::t, so the test follows the translation table.
    EXPECT_EQ(sender->lastError(), L::t("sender.error.descriptorTooBig"));

    sender->sendDeviceAttach(1, fits);
    ASSERT_TRUE(eventually([&] { return !receiver->seen().empty(); }));
    const auto seen = receiver->seen();
    ASSERT_EQ(seen.size(), 1u);  // the refused one never reached the wire
    EXPECT_EQ(seen[0].header.type, Wire::PacketType::deviceAttach);
    // Sequence 0: the refused attach used up no number.
    EXPECT_EQ(seen[0].header.seq, 0u);
    EXPECT_EQ(seen[0].payload.size(), 1360u);
}

TEST(SenderErrors, RefusedPortShowsTheSystemsTextWithItsNumber) {
    // Bind and close a socket to find a loopback port nobody listens on.
    std::uint16_t port = 0;
    {
        Receiver::Settings settings;
        // Any key will do; the probe is used only for its port.
        settings.key = Bytes(32, 1);
        Receiver probe(settings);
        port = probe.start().value_or(0);
    }
    ASSERT_NE(port, 0);
    SenderOptions options;
    options.print = [](const std::string&) {};
    auto sender = Sender::create({"127.0.0.1", port}, Bytes(32, 1), "Rig", options);
    sender->start();
    // The refusal may show only on a later send, so the hello is resent on each check until
    // lastError reports it.
    EXPECT_TRUE(eventually([&] {
        sender->sendHello();
        // The system's message followed by its errno; 111 is ECONNREFUSED on Linux.
        return sender->lastError() == std::optional<std::string>("Connection refused (Errno 111)");
    })) << sender->lastError().value_or("no error");
}

// The first address the system gives for a name, as text.
std::optional<std::string> firstAddressOf(const char* host) {
    addrinfo hints{};
    // Only the socket type is set, so the first result may be of either family.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Only the first result is used. The list is freed below once its address has been read.
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    // ai_addr points to a sockaddr_in6 or a sockaddr_in, depending on the family, and inet_ntop
    // needs the address field inside it.
    const void* raw = found->ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    const bool ok = ::inet_ntop(found->ai_family, raw, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? std::optional<std::string>(text) : std::nullopt;
}

TEST(SenderTargets, NamedAndIpv6TargetsCarryHelloAndPong) {
    for (const char* host : {"localhost", "::1"}) {
        SCOPED_TRACE(host);
        const auto address = firstAddressOf(host);
        ASSERT_TRUE(address);
        Receiver::Settings settings;
        settings.key = Bytes(32, 4);
        // The receiver binds the name's first address, so a sender that looks the name up the same
        // way reaches it.
        settings.address = *address;
        Receiver receiver(settings);
        std::string error;
        const auto port = receiver.start(&error);
        ASSERT_TRUE(port) << error;
        SenderOptions options;
        options.print = [](const std::string&) {};
        auto sender = Sender::create({host, *port}, settings.key, "Rig", options);
        sender->start();
        // A name is looked up first: hellos sent before that may be lost, later ones are answered.
        EXPECT_TRUE(eventually([&] {
            sender->sendHello();
            return sender->lastPongAt().has_value();
        }));
        // A pong came back, so no send error is left standing.
        EXPECT_FALSE(sender->lastError());
    }
}

TEST(SenderSocket, MarksItsDatagramsExpedited) {
    // A plain socket that reports the TOS byte of what it receives.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const int on = 1;
    // IP_RECVTOS makes recvmsg hand over each datagram's TOS byte as control data.
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel choose; getsockname then reads the port back for the sender.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);

    SenderOptions options;
    options.print = [](const std::string&) {};
    auto sender = Sender::create({"127.0.0.1", ntohs(address.sin_port)}, Bytes(32, 2), "Rig", options);
    sender->start();
    sender->sendHello();

    pollfd wait{fd, POLLIN, 0};
    // Waits up to 3 s for the single hello.
    ASSERT_EQ(::poll(&wait, 1, 3000), 1);
    std::uint8_t data[256];
    alignas(cmsghdr) char control[64];
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ASSERT_GT(::recvmsg(fd, &message, 0), 0);
    std::optional<int> tos;
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) tos = *CMSG_DATA(c);
    ::close(fd);
    EXPECT_EQ(tos, 0xB8);
}

}  // namespace
}  // namespace tessavane
