// The link check against the test peer's receiver on loopback, on a real-time
// main loop run by the test thread.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <chrono>
#include <map>
#include <thread>

#include "common/bytes.h"
#include "core/runtime/bridge_runtime.h"
#include "core/wire/link_payloads.h"
#include "crypto/crypto.h"
#include "features/devices/bridge/device_haptics.h"
#include "pairing/pairing.h"
#include "platform/fake/fake_hid.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "receiver.h"
#include "shell_fixture.h"
#include "shell/check/link_check.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using State = CheckRow::State;
using test_peer::Receiver;

// The tests turn the loop's asio context from the test thread, so row updates land only while
// runCheck or a test's own run_for loop is running it.
class LinkCheckTest : public testing::ShellFixture<AsioMainLoop> {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        config.name = "check test";
    }
    void TearDown() override {
        // The check is released before the base fixture tears down the loop it was created on.
        check.reset();
        ShellFixture::TearDown();
    }

    // A receiver with `withKey` on a free loopback port; the config targets it.
    Receiver& receiver(const Bytes& withKey) {
        Receiver::Settings settings;
        settings.key = withKey;
        peer = std::make_unique<Receiver>(settings);
        std::string error;
        // start returns no port on failure; the target then gets port 0 and the EXPECT reports the
        // error text.
        auto port = peer->start(&error);
        EXPECT_TRUE(port) << error;
        config.target = "127.0.0.1:" + std::to_string(port.value_or(0));
        return *peer;
    }

    // Runs the check to its end (or 20 s), noting when each row got a result.
    void runCheck(std::shared_ptr<BridgeRuntime> live = nullptr,
                  std::optional<DeviceBridge::Status> devices = std::nullopt) {
        // A fresh check for each run; before holds the previous rows so each changed() call can
        // tell which rows really got a new result.
        check = LinkCheck::create(loop);
        std::vector<LinkCheck::Row> before = check->rows();
        results.clear();
        // A row is recorded only when it leaves running for a result or its detail changes.
        // Entering running records nothing, so a row going pending, then running, then ok is
        // recorded once, at the ok.
        auto connection = check->changed().connect([&] {
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < check->rows().size(); ++i) {
                const auto& row = check->rows()[i];
                if (row.state != State::running &&
                    (row.state != before[i].state || row.detail != before[i].detail))
                    results.push_back({row.id, now});
            }
            before = check->rows();
        });
        check->run(config, std::move(live), std::move(devices));
        loop->context().restart();  // a context that ran out of work stays stopped until then
        // Without the guard, run_for returns at once whenever no handler is queued, which would
        // spin between the check's timers.
        auto work = asio::make_work_guard(loop->context());
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!check->finished() && std::chrono::steady_clock::now() < deadline) loop->context().run_for(20ms);
        ASSERT_TRUE(check->finished());
        EXPECT_FALSE(check->running());
    }

    // The receiver stops its own pongs and answers hellos with these counts instead.
    void answerHellosCounting(std::uint64_t received, std::uint64_t lost) {
        // The receiver's own pong is switched off, so the only pongs are the ones sent here.
        peer->setAnswersHellos(false);
        peer->setOnOpened([this, received, lost](const Wire::Header& header, const Bytes& payload) {
            // Only opened hellos of at least 8 bytes are answered; the first 8 bytes are read as a
            // little-endian millisecond stamp and echoed in the pong.
            if (header.type != Wire::PacketType::hello || payload.size() < 8) return;
            Wire::Pong pong;
            pong.echoedMillis = readLE<std::uint64_t>(payload, 0);
            pong.received = received;
            pong.lost = lost;
            peer->sendSealed(Wire::PacketType::pong, Wire::pongPayload(pong));
        });
    }

    // A started runtime for the config, over a fake sound system.
    std::shared_ptr<BridgeRuntime> startRuntime(BridgeRuntime::Options options = {}) {
        // A fake sound system is used when none is given, and device messages are dropped so test
        // output stays quiet.
        if (!options.audio) options.audio = std::make_shared<platform::FakeAudioSystem>();
        options.devices.print = [](const std::string&) {};
        auto runtime = BridgeRuntime::create(config, "/nonexistent/config.json", options);
        runtime->start();
        return runtime;
    }

    // Indexes rows by id without a bounds check; these tests use ids 0 to 5.
    const LinkCheck::Row& row(int id) const { return check->rows()[std::size_t(id)]; }

    std::shared_ptr<LinkCheck> check;
    std::unique_ptr<Receiver> peer;
    // Row id and arrival time of each result, in the order they arrived.
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> results;
};

TEST_F(LinkCheckTest, AnEmptyTargetFailsEveryRowAsNotChecked) {
    // With no address, row 0 fails with its reason and every later row reads Not checked, because
    // none of them can run.
    config.target = "";
    runCheck();
    EXPECT_EQ(row(0).state, State::failed);
    EXPECT_EQ(row(0).detail, L::t("check.noAddress"));
    EXPECT_EQ(row(0).explanation, L::t("check.noAddress.why"));
    for (int id = 1; id < 6; ++id) {
        EXPECT_EQ(row(id).state, State::failed) << id;
        EXPECT_EQ(row(id).detail, "Not checked") << id;
    }
    EXPECT_EQ(check->verdict(), L::t("check.verdict.noAddress"));
    EXPECT_EQ(check->verdictTone(), Tone::bad);
}

TEST_F(LinkCheckTest, ANameThatDoesNotResolveEndsEarlyNamingTheHost) {
    config.target = "no-such-pc.invalid:47702";
    runCheck();
    EXPECT_EQ(row(0).state, State::failed);
    EXPECT_EQ(row(0).detail, L::t("check.unresolved"));
    ASSERT_TRUE(row(0).explanation);
    // The explanation names the host so the person can see which name failed to resolve.
    EXPECT_NE(row(0).explanation->find("no-such-pc.invalid"), std::string::npos);
    EXPECT_EQ(row(5).detail, "Not checked");
    EXPECT_EQ(check->verdict(), L::t("check.verdict.unresolved"));
}

TEST_F(LinkCheckTest, LiteralAddressesAreShownAsWrittenAndNamesAsAnAddress) {
    EXPECT_EQ(LinkCheck::resolve("127.0.0.1"), "127.0.0.1");
    // A literal address is returned as written, not as a lookup would rewrite it.
    EXPECT_EQ(LinkCheck::resolve("0:0::1"), "0:0::1");  // unchanged, not normalised by a lookup
    const auto local = LinkCheck::resolve("localhost");
    ASSERT_TRUE(local);
    EXPECT_TRUE(*local == "127.0.0.1" || *local == "::1") << *local;
    EXPECT_FALSE(LinkCheck::resolve("no-such-pc.invalid"));
}

TEST_F(LinkCheckTest, NobodyListeningIsSilentAndFailsPacketsKeysAndStream) {
    // A port that was just free: bind, note, close.
    { receiver(key); }
    peer->stop();
    peer.reset();
    runCheck();
    EXPECT_EQ(row(0).state, State::ok);
    EXPECT_EQ(row(0).detail, "127.0.0.1");
    EXPECT_EQ(row(1).state, State::failed);
    EXPECT_EQ(row(1).detail, L::t("check.silent"));
    ASSERT_TRUE(row(1).explanation);
    EXPECT_NE(row(1).explanation->find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(row(2).state, State::failed);
    EXPECT_EQ(row(2).detail, "Not checked");
    ASSERT_TRUE(row(2).explanation);
    // The keys row, though not checked, names the fingerprint of the configured key so it can be
    // compared with the PC's.
    EXPECT_NE(row(2).explanation->find(*Pairing::fingerprint(config.psk)), std::string::npos);
    EXPECT_EQ(row(3).detail, L::t("unit.none"));
    EXPECT_EQ(check->verdict(), L::t("check.verdict.noAnswer"));
}

TEST_F(LinkCheckTest, AReceiverWithAnotherKeyNeverAnswers) {
    auto& other = receiver(crypto::randomBytes(32));
    runCheck();
    EXPECT_EQ(row(1).detail, L::t("check.silent"));
    EXPECT_EQ(check->verdict(), L::t("check.verdict.noAnswer"));
    // rejected() counting above zero shows the hellos arrived but could not be opened with the
    // receiver's key.
    EXPECT_GT(other.rejected(), 0u);  // our hellos reached it and did not open
}

TEST_F(LinkCheckTest, AKeyOfTheWrongSizeFailsThePacketsRowWithTheKeyText) {
    receiver(key);
    // A 16-byte key makes the packets row fail with the bad-key text before anything is sent, so
    // the peer receives nothing.
    config.psk = crypto::base64Encode(crypto::randomBytes(16));
    runCheck();
    EXPECT_EQ(row(1).state, State::failed);
    EXPECT_EQ(row(1).detail, std::string(ConfigError(ConfigError::Kind::badKey).what()));
    EXPECT_EQ(row(2).detail, "Not checked");
    EXPECT_EQ(row(3).detail, L::t("unit.none"));
    EXPECT_EQ(check->verdict(), L::t("check.verdict.noAnswer"));
    EXPECT_EQ(peer->received(), 0u);
}

TEST_F(LinkCheckTest, AnAnsweringReceiverPassesWithRowsAtLeast260msApart) {
    receiver(key);
    runCheck();
    for (int id : {0, 1, 2, 3}) EXPECT_EQ(row(id).state, State::ok) << id;
    EXPECT_EQ(row(2).detail, *Pairing::fingerprint(config.psk));
    // The check's one hello is the only packet the peer counts.
    EXPECT_EQ(row(3).detail.rfind("1 packet received", 0), 0u) << row(3).detail;  // our one hello
    EXPECT_EQ(row(4).state, State::pending);
    EXPECT_EQ(row(4).detail, L::t("check.audio.notInProtocol"));
    EXPECT_EQ(row(5).state, State::pending);
    EXPECT_EQ(row(5).detail, L::t("check.devices.off"));
    EXPECT_EQ(check->verdict(), L::t("check.verdict.ok"));
    EXPECT_EQ(check->verdictTone(), Tone::ok);

    // Six results arrive in row order, each at least LinkCheck::pause after the one before.
    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].first, int(i));
        if (i > 0) {
            EXPECT_GE(results[i].second - results[i - 1].second, LinkCheck::pause) << "row " << i;
        }
    }
}

TEST_F(LinkCheckTest, AReceiverThatAnswersButCountsNothingFailsTheStreamRow) {
    receiver(key);
    // Pongs with zero received and zero lost make the stream row fail, though packets and keys
    // pass.
    answerHellosCounting(0, 0);
    runCheck();
    EXPECT_EQ(row(1).state, State::ok);
    EXPECT_EQ(row(2).state, State::ok);
    EXPECT_EQ(row(3).state, State::failed);
    EXPECT_EQ(row(3).detail, "0 packets");
    EXPECT_EQ(row(3).explanation, L::t("check.stream.none.why"));
    EXPECT_EQ(check->verdict(), L::t("check.verdict.audio"));
}

TEST_F(LinkCheckTest, TheDevicesRowFollowsTheSwitchTheChoiceAndTheAcknowledgements) {
    receiver(key);
    auto device = [](std::string product, bool acknowledged) {
        DeviceBridge::DeviceStatus d;
        d.product = std::move(product);
        d.attachAcknowledged = acknowledged;
        return d;
    };
    auto status = [](std::vector<DeviceBridge::DeviceStatus> devices) {
        DeviceBridge::Status s;
        s.devices = std::move(devices);
        return s;
    };
    struct Case {
        std::optional<bool> gamepad;
        std::optional<std::vector<std::string>> forwarded;
        std::optional<DeviceBridge::Status> status;
        State state;
        std::string detail;
        std::string verdict;
    };
    // Gamepad unset reads as devices off; gamepad on with an empty forwarded list reads as none
    // forwarded; a status with no devices fails as absent; and any unacknowledged device fails the
    // row and names only that device.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, State::pending, L::t("check.devices.off"), L::t("check.verdict.ok")},
        {true, std::vector<std::string>{}, std::nullopt, State::pending, L::t("check.devices.none"),
         L::t("check.verdict.ok")},
        {true, std::nullopt, DeviceBridge::Status{}, State::failed, L::t("check.devices.absent"),
         L::t("check.verdict.devices")},
        {true, std::nullopt, status({device("DualSense", true), device("Xbox Pad", true)}), State::ok,
         "The PC sees: DualSense, Xbox Pad", L::t("check.verdict.ok")},
        {true, std::nullopt, status({device("DualSense", true), device("Xbox Pad", false)}),
         State::failed, "The PC hasn't confirmed: Xbox Pad", L::t("check.verdict.devices")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        config.gamepad = c.gamepad;
        config.forwardedDevices = c.forwarded;
        runCheck(nullptr, c.status);
        EXPECT_EQ(row(5).state, c.state);
        EXPECT_EQ(row(5).detail, c.detail);
        EXPECT_EQ(check->verdict(), c.verdict);
    }
}

// Controllers really forwarded: fake ones on the runtime's device bridge, attached on the peer,
// which withholds the acknowledgement of the second and later gives it.
TEST_F(LinkCheckTest, ForwardedControllersAreJudgedByWhatThePeerAcknowledged) {
    auto& pc = receiver(key);
    auto hid = std::make_shared<FakeHIDPlatform>();
    // One fake controller with serial S1; the first forwarded entry carries that serial, while the
    // second has no serial part.
    hid->add(FakeHIDDevice::dualSense(1, 0x100, 0, "S1"));
    config.gamepad = true;
    config.forwardedDevices = std::vector<std::string>{"054C:0CE6:S1", "045E:0B12"};
    BridgeRuntime::Options options;
    options.devices.platform = hid;
    options.devices.makeHaptics = hapticPlayerFactory(nullptr);
    auto runtime = startRuntime(options);

    // As the application model hands it over: the bridge's own snapshot.
    auto status = [&] {
        auto bridge = runtime->devices();
        return bridge ? std::optional(bridge->snapshot()) : std::nullopt;
    };
    // Polls every 50 ms for up to 10 s until the bridge's snapshot shows exactly forwarded
    // devices, of which exactly acked are acknowledged.
    auto acknowledged = [&](std::size_t forwarded, std::size_t acked) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto s = status(); s && s->devices.size() == forwarded) {
                std::size_t n = 0;
                for (const auto& d : s->devices) n += d.attachAcknowledged;
                if (n == acked) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    // Counts the attach packets the peer saw whose first payload byte is the given slot.
    auto attachesOf = [&](std::uint8_t device) {
        int n = 0;
        for (const auto& seen : pc.seen())
            n += seen.header.type == Wire::PacketType::deviceAttach && !seen.payload.empty() &&
                 seen.payload[0] == device;
        return n;
    };
    ASSERT_TRUE(acknowledged(1, 1));

    // The second controller takes the next slot; its attach reaches the peer, which stays silent.
    pc.setAcknowledgesDevice(1, false);
    hid->add(FakeHIDDevice::usb(2, 0x045E, 0x0B12, "Xbox Wireless Controller", {1, 5}, 0x200));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (attachesOf(1) < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    // Two or more attaches for slot 1 show that the bridge repeats an unacknowledged attach, which
    // the last step relies on.
    ASSERT_GE(attachesOf(1), 2) << "the attach is repeated while unacknowledged";
    ASSERT_TRUE(acknowledged(2, 1));
    // The check is handed the snapshot with two forwarded and one acknowledged, as the application
    // model would hand it over.
    runCheck(runtime, status());
    EXPECT_EQ(row(5).state, State::failed);
    EXPECT_EQ(row(5).detail, "The PC hasn't confirmed: Xbox Wireless Controller");
    EXPECT_EQ(row(5).explanation, L::t("check.devices.silent.why"));
    EXPECT_EQ(check->verdict(), L::t("check.verdict.devices"));

    // The peer takes the next repeat of the attach.
    pc.setAcknowledgesDevice(1, true);
    // Acknowledgement arrives with one of the repeated attaches, with no new device event needed.
    ASSERT_TRUE(acknowledged(2, 2));
    runCheck(runtime, status());
    EXPECT_EQ(row(5).state, State::ok);
    EXPECT_EQ(row(5).detail, "The PC sees: DualSense Wireless Controller, Xbox Wireless Controller");
    EXPECT_EQ(check->verdict(), L::t("check.verdict.ok"));
    runtime->stop();
}

TEST_F(LinkCheckTest, TheLiveLinkIsReadWhenItTalksToTheSameTargetWithTheSameKey) {
    auto& peerReceiver = receiver(key);
    auto audio = std::make_shared<platform::FakeAudioSystem>();
    BridgeRuntime::Options options;
    options.audio = audio;
    auto runtime = startRuntime(options);
    ASSERT_TRUE(runtime->captureDeviceName());
    for (int i = 0; i < 50; ++i) audio->deliver(std::vector<float>(960, 0.1f));

    // The live link: no hello of the check's own, the runtime's once-a-second hellos answer.
    runCheck(runtime);
    EXPECT_EQ(row(1).state, State::ok);
    EXPECT_EQ(row(3).state, State::ok);
    // One session id across everything the PC saw shows the check read the runtime's own link
    // instead of opening a second sender.
    std::set<std::uint32_t> sessions;
    for (const auto& seen : peerReceiver.seen()) sessions.insert(seen.header.session);
    EXPECT_EQ(sessions.size(), 1u) << "a second sender talked to the PC";

    // Settings edited but not applied (another key): the check probes with a sender of its own.
    const auto editedKey = crypto::randomBytes(32);
    // Only the config changes, not the runtime, so the check no longer matches the live link and
    // sends hellos of its own, which the peer cannot open.
    config.psk = crypto::base64Encode(editedKey);
    runCheck(runtime);
    EXPECT_EQ(row(1).detail, L::t("check.silent"));  // the peer holds the old key
    runtime->stop();
}

TEST_F(LinkCheckTest, ANewRunCancelsTheOldOneAndClearBringsBackBlankRows) {
    receiver(key);
    check = LinkCheck::create(loop);
    // No runCheck here, so the test keeps the context busy itself while it steps the first run.
    auto work = asio::make_work_guard(loop->context());
    check->run(config, nullptr, std::nullopt);
    // Until the first row is set and the packets step is under way.
    const auto underWay = std::chrono::steady_clock::now() + 10s;
    // Runs in 5 ms slices until the first run is inside the packets step, so the second run has
    // live work to cancel.
    while (!(row(0).state == State::ok && row(1).state == State::running) && std::chrono::steady_clock::now() < underWay)
        loop->context().run_for(5ms);
    ASSERT_EQ(row(0).state, State::ok);
    ASSERT_EQ(row(1).state, State::running);
    config.target = "";
    check->run(config, nullptr, std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!check->finished() && std::chrono::steady_clock::now() < deadline) loop->context().run_for(20ms);
    ASSERT_TRUE(check->finished());
    EXPECT_EQ(check->verdict(), L::t("check.verdict.noAddress"));
    // Nothing of the first run lands afterwards.
    loop->context().run_for(1500ms);
    EXPECT_EQ(row(0).detail, L::t("check.noAddress"));
    EXPECT_EQ(row(1).detail, "Not checked");

    // clear rebuilds the rows in the current language, so the Russian title shows they are read
    // again at that point.
    L::select(AppLanguage::ru);
    check->clear();
    EXPECT_FALSE(check->finished());
    EXPECT_FALSE(check->verdict());
    EXPECT_EQ(check->verdictTone(), Tone::neutral);
    EXPECT_EQ(row(0).title, "Адрес ПК");
    EXPECT_EQ(row(0).state, State::pending);
    // L::select is process-wide, so English is restored for the tests that follow.
    L::select(AppLanguage::en);
}

TEST_F(LinkCheckTest, LossIsShownWithOneDecimal) {
    receiver(key);
    // With 99 received and 1 lost, the stream row shows the loss with one decimal place.
    answerHellosCounting(99, 1);
    runCheck();
    EXPECT_EQ(row(3).detail, "99 packets received, 1.0% lost");
}

}  // namespace
}  // namespace tessavane
