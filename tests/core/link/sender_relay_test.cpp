// The relay path and the direct path: the relay on 127.0.0.1, the PC's
// receiver on 127.0.0.2, all over real loopback sockets.
#include <gtest/gtest.h>

#include "core/link/sender.h"
#include "core/wire/link_payloads.h"
#include "link_test_support.h"
#include "receiver.h"
#include "relay.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using test_peer::Receiver;
using test_peer::Relay;

class SenderRelay : public ::testing::Test {
protected:
    void SetUp() override {
        relay = std::make_unique<Relay>(Relay::Settings{"127.0.0.1", 0, 200ms, true});
        std::string error;
        const auto relayPort = relay->start(&error);
        ASSERT_TRUE(relayPort) << error;
        relayEnd = {"127.0.0.1", *relayPort};

        Receiver::Settings settings;
        settings.key = Bytes(32, 0x3E);
        settings.address = "127.0.0.2";
        settings.relay = relayEnd;
        settings.registerEvery = 100ms;
        receiver = std::make_unique<Receiver>(settings);
        const auto receiverPort = receiver->start(&error);
        ASSERT_TRUE(receiverPort) << error;
        receiverEnd = {"127.0.0.2", *receiverPort};

        SenderOptions options;
        options.print = lines.sink();
        options.directSilence = 300ms;
        sender = Sender::create(relayEnd, settings.key, "Rig", options);
        sender->start();
    }

    // Hellos every 20 ms, as the runtime's timer would send them (faster), until the condition holds.
    bool helloUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms) {
        return eventually(
            [&] {
                sender->sendHello();
                std::this_thread::sleep_for(15ms);
                return condition();
            },
            limit);
    }

    std::string line(const char* key) { return "tessavane: " + L::t(key); }
    std::string trying(const LinkEndpoint& end) { return "tessavane: " + L::t("relay.direct.trying", end.description()); }

    Lines lines;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<Receiver> receiver;
    std::shared_ptr<Sender> sender;
    LinkEndpoint relayEnd, receiverEnd;
};

TEST_F(SenderRelay, SwitchesToTheDirectPathAndBackWhenItGoesQuiet) {
    ASSERT_TRUE(helloUntil([&] { return sender->usingDirect(); }));
    EXPECT_EQ(lines.count(trying(receiverEnd)), 1);
    EXPECT_FALSE(sender->throughRelay());

    // Once direct, everything goes there: the receiver hears hellos from somewhere other than the relay.
    const auto directHellos = [&] {
        int n = 0;
        for (const auto& s : receiver->seen()) n += s.header.type == Wire::PacketType::hello && !s.from.sameAs(relayEnd);
        return n;
    };
    const int before = directHellos();
    sender->sendHello();
    ASSERT_TRUE(eventually([&] { return directHellos() >= before + 2; }));  // the probe and the ordinary hello

    receiver->setDeafToAllButRelay(true);
    ASSERT_TRUE(helloUntil([&] { return !sender->usingDirect(); }));
    EXPECT_TRUE(sender->throughRelay());
    // Pongs keep coming through the relay, and the switch is announced once.
    ASSERT_TRUE(helloUntil([&] { return sender->snapshot().received > 0; }));
    const auto pongs = sender->lastPongAt();
    ASSERT_TRUE(helloUntil([&] { return sender->lastPongAt() != pongs; }));
    EXPECT_EQ(lines.count(line("relay.direct.up")), 1);
    EXPECT_EQ(lines.count(line("relay.direct.down")), 1);
    EXPECT_FALSE(sender->usingDirect());
}

TEST_F(SenderRelay, IgnoresPeerNamingTheTargetOrArrivingOnTheDirectLink) {
    ASSERT_TRUE(helloUntil([&] { return sender->usingDirect(); }));

    // A peer datagram on the direct link is not the relay speaking.
    std::optional<LinkEndpoint> directSource;
    for (const auto& s : receiver->seen())
        if (!s.from.sameAs(relayEnd)) directSource = s.from;
    ASSERT_TRUE(directSource);
    const Wire::Header header{Wire::PacketType::peer, Wire::Flags::none, sender->room(), 0, 0};
    const auto bytes = header.encoded();
    Bytes peer(bytes.begin(), bytes.end());
    append(peer, *Wire::peerPayload("127.0.0.3", 4000));
    receiver->sendRaw(peer, directSource);
    // Behind it on the same path: once this is in, the peer datagram has been handled.
    receiver->sendSealed(Wire::PacketType::deviceOutput, Bytes{0, 1}, directSource);
    ASSERT_TRUE(eventually([&] { return sender->deviceOutputsReceived() == 1; }));
    EXPECT_EQ(lines.count(trying({"127.0.0.3", 4000})), 0);

    // The relay names the sender's own target: no direct path to it.
    relay->announce(sender->room(), relayEnd);
    relay->announce(sender->room(), {"127.0.0.1", 9});  // a control that must be taken
    ASSERT_TRUE(eventually([&] { return lines.count(trying({"127.0.0.1", 9})) == 1; }));
    EXPECT_EQ(lines.count(trying(relayEnd)), 0);
}

}  // namespace
}  // namespace tessavane
