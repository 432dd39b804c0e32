/*
 * Drives BridgeRuntime end to end against a test Receiver on loopback. A fake audio system stands
 * in for the microphone and a fake HID platform holds one pad. Real UDP connections are wrapped so
 * the tests can count how many the sender makes, starts and cancels. SetUp builds a fresh random
 * key, receiver, config and options for each test. Tests create the runtime with makeRuntime, push
 * audio with deliverFrames, and read back what the receiver saw by packet type. The tests cover
 * start and stop, refused settings, microphone refusal, loss and retry with back-off, muting,
 * capture restart, rewiring of the bulk channel and controllers to each new link, and concurrent
 * start, stop and restart.
 */
#include "core/runtime/bridge_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "core/link/udp_connection.h"
#include "core/wire/link_payloads.h"
#include "crypto/crypto.h"
#include "features/devices/bridge/device_haptics.h"
#include "features/devices/hid_identity.h"
#include "features/microphone/capture_error.h"
#include "features/microphone/opus_error.h"
#include "features/microphone/voice_encoder.h"
#include "platform/fake/fake_hid.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "receiver.h"
#include "text/l.h"
#include "support/eventually.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using platform::FakeAudioSystem;
using test_peer::Receiver;

using testing::eventually;

// What became of the link's connections.
struct ConnectionLog {
    // Atomic because the sender's threads increment these while the test reads them.
    std::atomic<int> made{0};
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
};

// A real UDP connection that reports what the sender did with it.
class LoggedConnection : public LinkConnection {
public:
    // Passes every call through to the inner connection and counts only start() and cancel() on
    // the shared log.
    LoggedConnection(std::shared_ptr<LinkConnection> inner, std::shared_ptr<ConnectionLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    void setStateHandler(StateHandler handler) override { inner_->setStateHandler(std::move(handler)); }
    void start() override {
        ++log_->started;
        inner_->start();
    }
    void receive(ReceiveHandler handler) override { inner_->receive(std::move(handler)); }
    SendOutcome send(ByteView datagram) override { return inner_->send(datagram); }
    void cancel() override {
        ++log_->cancelled;
        inner_->cancel();
    }
    std::optional<LinkEndpoint> resolvedEndpoint() const override { return inner_->resolvedEndpoint(); }

private:
    std::shared_ptr<LinkConnection> inner_;
    std::shared_ptr<ConnectionLog> log_;
};

// Returns a 440 Hz sine sampled at 48000 Hz. The default 960 samples are 960 / 48000 = 20 ms, and
// the peak comes close to the amplitude, which is what takePeak checks against.
std::vector<float> tone(float amplitude, std::size_t samples = 960) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = amplitude * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    return out;
}

class RuntimeTest : public ::testing::Test {
protected:
    // The receiver is started first because its bound port goes into config.target. Each test gets
    // its own random key, given to the config as base64.
    void SetUp() override {
        key = crypto::randomBytes(32);
        Receiver::Settings settings;
        settings.key = key;
        receiver = std::make_unique<Receiver>(settings);
        std::string error;
        auto bound = receiver->start(&error);
        ASSERT_TRUE(bound) << error;
        port = *bound;

        config.target = "127.0.0.1:" + std::to_string(port);
        config.psk = crypto::base64Encode(key);
        config.name = "runtime test";

        audio = std::make_shared<FakeAudioSystem>();
        log = std::make_shared<ConnectionLog>();
        options.audio = audio;
        // The factory holds its own reference to the log, so the count survives in every copy of
        // options, including the copies made inside the runtime.
        options.sender.makeConnection = [log = log](asio::io_context& context, const LinkEndpoint& endpoint) {
            ++log->made;
            return std::make_shared<LoggedConnection>(makeUdpConnection(context, endpoint), log);
        };
        // The pad is added before the platform goes into options, so the device bridge finds it
        // from the start.
        hid->add(pad);
        options.devices.platform = hid;
        options.devices.makeHaptics = hapticPlayerFactory(nullptr);
        options.devices.print = [](const std::string&) {};
        // Lines is captured as a shared_ptr and appended to under its lock, because the runtime
        // prints from its own threads.
        options.print = [lines = lines](const std::string& line) {
            std::lock_guard guard(lines->lock);
            lines->all.push_back(line);
        };
    }

    // Log lines of the runtime that contain `text`.
    std::size_t linesWith(const std::string& text) const {
        // Counts lines that contain text anywhere, not only lines equal to it.
        std::lock_guard guard(lines->lock);
        return std::size_t(std::count_if(lines->all.begin(), lines->all.end(),
                                         [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    // The microphone goes away: unplugged, and nothing else to record from.
    void unplugMicrophone() {
        // Clearing the device list first means that retries after the error find nothing to record
        // from.
        audio->change([](FakeAudioSystem& a) { a.devices.clear(); });
        ASSERT_TRUE(audio->end(platform::AudioSystemError(platform::AudioSystemError::Kind::inputGone,
                                                          "Entity killed", 13)));
    }
    void plugMicrophoneIn() {
        // Restores one device whose name, "Fake Microphone", is what the tests expect in
        // captureDeviceName and in the log.
        audio->change([](FakeAudioSystem& a) { a.devices = {{1, "fake_mic", "Fake Microphone", 1}}; });
    }

    std::shared_ptr<BridgeRuntime> makeRuntime() { return BridgeRuntime::create(config, "/nonexistent/config.json", options); }

    // Returns the receiver's datagrams of one type in the order the receiver saw them.
    std::vector<Receiver::Seen> seenOf(Wire::PacketType type) const {
        std::vector<Receiver::Seen> out;
        for (auto& seen : receiver->seen())
            if (seen.header.type == type) out.push_back(seen);
        return out;
    }
    std::size_t countOf(Wire::PacketType type) const { return seenOf(type).size(); }

    // Each frame is one 20 ms tone passed through the fake capture. An ASSERT failure inside ends
    // only this helper.
    void deliverFrames(int count, float amplitude = 0.5f) {
        const auto frame = tone(amplitude);
        for (int i = 0; i < count; ++i) ASSERT_TRUE(audio->deliver(frame));
    }

    Bytes key;
    std::unique_ptr<Receiver> receiver;
    std::uint16_t port = 0;
    Config config;
    std::shared_ptr<FakeAudioSystem> audio;
    std::shared_ptr<ConnectionLog> log;
    struct Lines {
        mutable std::mutex lock;
        std::vector<std::string> all;
    };
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::shared_ptr<FakeHIDPlatform> hid = std::make_shared<FakeHIDPlatform>();
    std::shared_ptr<FakeHIDDevice> pad = FakeHIDDevice::dualSense(1, 0x100, 0, "A");
    BridgeRuntime::Options options;
};

TEST_F(RuntimeTest, StreamsFramesAndHellosAndStopsCleanlyTwice) {
    // Ten frames should give ten audio datagrams and sent == 10, while the hello timer and the
    // receiver's pong run on their own.
    auto runtime = makeRuntime();
    runtime->start();
    ASSERT_TRUE(runtime->running());
    EXPECT_TRUE(audio->running());

    deliverFrames(10);
    ASSERT_TRUE(eventually([&] { return countOf(Wire::PacketType::audio) == 10; }));
    EXPECT_TRUE(eventually([&] { return countOf(Wire::PacketType::hello) >= 1; }));
    EXPECT_EQ(runtime->snapshot().sent, 10u);
    EXPECT_TRUE(eventually([&] { return runtime->snapshot().pong.has_value(); }));

    // The audio payload is the frame index and then the Opus packet; indexes run on without gaps.
    const auto audioSeen = seenOf(Wire::PacketType::audio);
    // The index is a little-endian uint32 at payload offset 0, followed by at least one Opus byte.
    // The i-th audio datagram carries index i, here 0 to 9.
    for (std::size_t i = 0; i < audioSeen.size(); ++i) {
        ASSERT_GT(audioSeen[i].payload.size(), 4u);
        EXPECT_EQ(readLE<std::uint32_t>(audioSeen[i].payload, 0), i);
    }

    // The first read reports about the tone's amplitude and the second reads 0, so each read
    // resets the peak.
    EXPECT_NEAR(runtime->takePeak(), 0.5f, 0.01f);
    EXPECT_EQ(runtime->takePeak(), 0.0f);

    runtime->stop();
    EXPECT_FALSE(runtime->running());
    EXPECT_FALSE(audio->running());
    // Stop cancels every connection the sender made.
    EXPECT_GE(log->cancelled.load(), log->made.load());
    // After stop the snapshot counts start from zero again, and no capture device is named.
    EXPECT_EQ(runtime->snapshot().sent, 0u);
    EXPECT_FALSE(runtime->captureDeviceName());
    runtime->stop();  // harmless

    // No timer survives the stop.
    const auto hellos = countOf(Wire::PacketType::hello);
    // Absence can only be checked by waiting a fixed time: no hello may arrive after stop.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(countOf(Wire::PacketType::hello), hellos);

    // A start after a stop is a new link.
    runtime->start();
    // One more frame is the eleventh audio datagram overall. It carries a different header session
    // from the first start's datagrams.
    deliverFrames(1);
    EXPECT_TRUE(eventually([&] { return countOf(Wire::PacketType::audio) == 11; }));
    const auto sessions = seenOf(Wire::PacketType::audio);
    EXPECT_NE(sessions.front().header.session, sessions.back().header.session);
    runtime->stop();
}

// Each case breaks one setting and must make start() throw before the link or capture starts, and
// before any datagram reaches the receiver.
TEST_F(RuntimeTest, RefusesBadSettingsBeforeAnythingRuns) {
    struct Case {
        const char* name;
        std::function<void(Config&, BridgeRuntime::Options&)> change;
        std::function<void(const std::exception&)> check;
        bool linkMade;  // the encoder fails after the sender exists, which must then never start
    };
    auto configError = [](ConfigError::Kind kind) {
        return [kind](const std::exception& e) {
            // A case passes only if the exception is a ConfigError of the expected kind.
            auto* error = dynamic_cast<const ConfigError*>(&e);
            ASSERT_NE(error, nullptr) << e.what();
            EXPECT_EQ(error->kind(), kind);
        };
    };
    auto opusError = [](const std::exception& e) { EXPECT_NE(dynamic_cast<const OpusError*>(&e), nullptr) << e.what(); };
    const std::vector<Case> cases = {
        {"31-byte key", [](Config& c, auto&) { c.psk = crypto::base64Encode(Bytes(31, 7)); },
         configError(ConfigError::Kind::badKey), false},
        {"33-byte key", [](Config& c, auto&) { c.psk = crypto::base64Encode(Bytes(33, 7)); },
         configError(ConfigError::Kind::badKey), false},
        {"not base64", [](Config& c, auto&) { c.psk = "not a key at all!"; }, configError(ConfigError::Kind::badKey),
         false},
        {"empty key", [](Config& c, auto&) { c.psk = ""; }, configError(ConfigError::Kind::badKey), false},
        {"empty target", [](Config& c, auto&) { c.target = ""; }, configError(ConfigError::Kind::missingTarget),
         false},
        {"encoder cannot be made",
         [](Config&, BridgeRuntime::Options& o) {
             // An encoder factory that always throws. The sender already exists when this fails,
             // which is why the case expects a connection to be made but never started.
             o.makeEncoder = [](std::int64_t, std::int64_t) -> std::shared_ptr<VoiceEncoder> {
                 throw OpusError("opus_encoder_create", -7);
             };
         },
         opusError, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Config changed = config;
        // Changes go into copies, so each case starts from the fixture's good config and options.
        auto changedOptions = options;
        test.change(changed, changedOptions);
        auto runtime = BridgeRuntime::create(changed, "", changedOptions);
        bool threw = false;
        try {
            runtime->start();
        } catch (const std::exception& e) {
            threw = true;
            test.check(e);
        }
        EXPECT_TRUE(threw);
        EXPECT_FALSE(runtime->running());
        EXPECT_EQ(log->made.load() > 0, test.linkMade);
        EXPECT_EQ(log->started.load(), 0);
        EXPECT_EQ(audio->starts, 0);
        // The log is shared across cases, so the made count is reset for the next case's check.
        log->made = 0;
    }
    // A short pause catches any datagram that arrives late. The receiver must have neither
    // accepted nor rejected one.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(receiver->seen().empty());
    EXPECT_EQ(receiver->rejected(), 0u);
}

// Refused permission surfaces as CaptureError::permissionDenied after the link has started once.
// The link is then cancelled, and microphoneDenied stays set.
TEST_F(RuntimeTest, RefusedMicrophoneTakesTheLinkDownAndIsRemembered) {
    audio->allowed = false;
    auto runtime = makeRuntime();
    try {
        runtime->start();
        FAIL() << "start() succeeded without permission to record";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.kind(), CaptureError::Kind::permissionDenied);
    }
    EXPECT_TRUE(runtime->microphoneDenied());
    EXPECT_FALSE(runtime->running());
    EXPECT_EQ(log->started.load(), 1);
    EXPECT_GE(log->cancelled.load(), 1);
    EXPECT_FALSE(runtime->snapshot().pong);

    // Any other capture failure is passed on as it is, and clears the refusal.
    audio->allowed = true;
    // A selector that matches no device gives deviceNotFound, with the selector as the detail. It
    // also clears microphoneDenied. The started count of 2 shows that each start brings a link up
    // before capture fails.
    config.inputDevice = "no such microphone";
    runtime->setConfig(config);
    try {
        runtime->start();
        FAIL() << "start() found a device that does not exist";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.kind(), CaptureError::Kind::deviceNotFound);
        EXPECT_EQ(e.detail(), "no such microphone");
    }
    EXPECT_FALSE(runtime->microphoneDenied());
    EXPECT_FALSE(runtime->running());
    EXPECT_EQ(log->started.load(), 2);
    EXPECT_GE(log->cancelled.load(), 2);

    // Without a selector the default device is used and start() succeeds.
    config.inputDevice.reset();
    runtime->setConfig(config);
    runtime->start();
    EXPECT_TRUE(runtime->running());
    EXPECT_FALSE(runtime->microphoneDenied());
    runtime->stop();
}

TEST_F(RuntimeTest, MutedSendsNoAudioButKeepsSayingHello) {
    auto runtime = makeRuntime();
    runtime->start();
    deliverFrames(5);
    ASSERT_EQ(runtime->snapshot().sent, 5u);
    // Reading the peak here discards the first frames' 0.5 level, so the next read reflects only
    // the muted 0.25 frames.
    runtime->takePeak();

    runtime->sender()->muted = true;
    // Only datagrams that arrive after this index are searched for a muted hello.
    const auto muteSeenFrom = receiver->seen().size();
    deliverFrames(20, 0.25f);
    EXPECT_EQ(runtime->snapshot().sent, 5u);
    // The meter still moves while muted.
    EXPECT_NEAR(runtime->takePeak(), 0.25f, 0.01f);

    // Hellos go on, flagged muted, and the PC keeps answering.
    ASSERT_TRUE(eventually([&] {
        const auto seen = receiver->seen();
        // A muted hello has its header flags equal to Wire::Flags::muted.
        for (std::size_t i = muteSeenFrom; i < seen.size(); ++i)
            if (seen[i].header.type == Wire::PacketType::hello && seen[i].header.flags == Wire::Flags::muted)
                return true;
        return false;
    }));
    const auto pongBefore = runtime->snapshot().pong;
    // A changed pong shows the receiver is still answering while audio is muted. The 3 s limit
    // leaves room for the hello timer.
    ASSERT_TRUE(eventually([&] { return runtime->snapshot().pong != pongBefore; }, 3s));
    EXPECT_EQ(runtime->snapshot().sent, 5u);
    EXPECT_EQ(countOf(Wire::PacketType::audio), 5u);

    // Unmuted, the frame index goes on from where it stopped.
    runtime->sender()->muted = false;
    deliverFrames(1);
    ASSERT_TRUE(eventually([&] { return countOf(Wire::PacketType::audio) == 6; }));
    // Muted frames took no index, so the first audio datagram after unmuting carries 5, right
    // after indexes 0 to 4.
    EXPECT_EQ(readLE<std::uint32_t>(seenOf(Wire::PacketType::audio).back().payload, 0), 5u);
    runtime->stop();
}

TEST_F(RuntimeTest, RestartCaptureNeedsARunningLinkAndKeepsStreaming) {
    auto runtime = makeRuntime();
    // Before start, restartCapture throws notStarted, and the message is L::t's translated text,
    // not the raw key. No capture is begun.
    try {
        runtime->restartCapture();
        FAIL() << "a capture started without a link";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.kind(), RuntimeError::Kind::notStarted);
        EXPECT_EQ(std::string(e.what()), L::t("runtime.error.notStarted"));
        EXPECT_NE(std::string(e.what()), "runtime.error.notStarted");
    }
    EXPECT_EQ(audio->starts, 0);

    runtime->start();
    deliverFrames(2);
    // The new gain applies only through the restart: the 0.25 tone then peaks near 0.5. The two
    // starts and one stop show that the restart stopped the first capture before beginning the
    // second.
    config.gain = 2.0;
    runtime->setConfig(config);
    runtime->restartCapture();
    EXPECT_EQ(audio->starts, 2);
    EXPECT_EQ(audio->stops, 1);
    runtime->takePeak();
    deliverFrames(3, 0.25f);
    // The 2 frames before the restart and the 3 after add up to 5 sent.
    EXPECT_EQ(runtime->snapshot().sent, 5u);
    EXPECT_NEAR(runtime->takePeak(), 0.5f, 0.01f);  // the new capture took the new gain
    ASSERT_TRUE(eventually([&] { return countOf(Wire::PacketType::audio) == 5; }));
    runtime->stop();
}

TEST_F(RuntimeTest, BulkChannelIsRewiredToEveryNewLink) {
    auto runtime = makeRuntime();
    // The bulk channel is taken before start and stays the same object across stop and start. Each
    // link's offers carry that link's session.
    const auto bulk = runtime->bulk();
    runtime->start();
    const auto firstSession = runtime->sender()->session();
    bulk->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes{'h', 'i'}, "text", bulkNow());
    // The 20 ms bulk timer sends the offer without anyone else ticking the channel.
    ASSERT_TRUE(eventually([&] { return countOf(Wire::PacketType::bulkOffer) >= 1; }));
    EXPECT_EQ(seenOf(Wire::PacketType::bulkOffer).front().header.session, firstSession);

    runtime->stop();
    EXPECT_EQ(runtime->bulk(), bulk);  // the channel outlives starts
    runtime->start();
    const auto secondSession = runtime->sender()->session();
    bulk->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes{'y', 'o'}, "text", bulkNow());
    // All offers are searched, because the first start's offer is still in the receiver's list.
    ASSERT_TRUE(eventually([&] {
        for (auto& seen : seenOf(Wire::PacketType::bulkOffer))
            if (seen.header.session == secondSession) return true;
        return false;
    }));
    runtime->stop();
}

TEST_F(RuntimeTest, ForwardedControllerIsAttachedOnEachLinkAndDetachedAtStop) {
    config.gamepad = true;
    // The pad is chosen by its identity description. Each start attaches it with that link's
    // session, and stop sends a detach, closes the pad and drops the bridge.
    config.forwardedDevices = std::vector<std::string>{identityOf(*pad).description()};
    auto runtime = makeRuntime();
    runtime->start();
    ASSERT_TRUE(runtime->devices());
    ASSERT_TRUE(eventually([&] { return countOf(Wire::PacketType::deviceAttach) >= 1; }));
    EXPECT_EQ(seenOf(Wire::PacketType::deviceAttach).front().header.session, runtime->sender()->session());

    runtime->stop();
    EXPECT_TRUE(eventually([&] { return countOf(Wire::PacketType::deviceDetach) >= 1; }));
    EXPECT_FALSE(runtime->devices());  // nothing forwards without a link, and nobody watches
    EXPECT_FALSE(pad->isOpen());
}

TEST_F(RuntimeTest, WatchingDevicesKeepsABridgeOnAStoppedRuntime) {
    auto runtime = makeRuntime();
    EXPECT_FALSE(runtime->devices());
    // Observation alone creates a bridge that is not forwarding, and ending it removes the bridge.
    runtime->beginDeviceObservation();
    ASSERT_TRUE(runtime->devices());
    EXPECT_FALSE(runtime->devices()->snapshot().forwarding);
    runtime->endDeviceObservation();
    EXPECT_FALSE(runtime->devices());

    // Switched on but with nothing chosen, a running runtime keeps no bridge either.
    config.gamepad = true;
    // Gamepad forwarding is on with an empty device list, and the running runtime still holds no
    // bridge.
    config.forwardedDevices = std::vector<std::string>{};
    runtime->setConfig(config);
    runtime->start();
    EXPECT_FALSE(runtime->devices());
    runtime->stop();
}

TEST_F(RuntimeTest, DroppingARunningRuntimeStopsEverything) {
    auto runtime = makeRuntime();
    runtime->start();
    // Releasing the last reference without stop() must still stop the capture and cancel every
    // connection.
    runtime.reset();
    EXPECT_FALSE(audio->running());
    EXPECT_GE(log->cancelled.load(), log->made.load());
}

TEST_F(RuntimeTest, ALostMicrophoneIsSaidTriedAgainWithBackOffAndTakenBack) {
    // Retries start at 100 ms and double up to 400 ms: 100, 200, 400, 400. The scheduler records
    // each wait and then hands it to a real timer.
    options.captureRetryFirst = 100ms;
    options.captureRetryLongest = 400ms;
    // The waits the retries ask for, on real timers.
    auto retryWaits = std::make_shared<std::vector<std::chrono::milliseconds>>();
    auto retryWaitsLock = std::make_shared<std::mutex>();
    options.scheduleCaptureRetry = [retryWaits, retryWaitsLock, real = timerScheduler()](
                                       asio::io_context& context, std::chrono::milliseconds wait, std::function<void()> work) {
        {
            std::lock_guard guard(*retryWaitsLock);
            retryWaits->push_back(wait);
        }
        real(context, wait, std::move(work));
    };
    auto runtime = makeRuntime();
    runtime->start();
    const auto sender = runtime->sender();
    deliverFrames(3);
    ASSERT_TRUE(eventually([&] { return countOf(Wire::PacketType::audio) == 3; }));

    // Clears the fake's listing timestamps so that only tries after the loss are measured.
    audio->change([](FakeAudioSystem& a) { a.listedAt.clear(); });
    // Taken before the unplug, so the first try's gap is measured from the loss.
    const auto lostAt = std::chrono::steady_clock::now();
    unplugMicrophone();
    ASSERT_TRUE(eventually([&] { return runtime->microphoneLost().has_value(); }));
    EXPECT_THAT(*runtime->microphoneLost(), ::testing::HasSubstr("unplugged"));
    EXPECT_FALSE(runtime->captureDeviceName());
    // The same sender means the link was not rebuilt because of the microphone.
    EXPECT_EQ(runtime->sender(), sender);  // the link goes on
    EXPECT_EQ(linesWith("tessavane: microphone lost"), 1u);
    EXPECT_EQ(linesWith("Entity killed"), 1u);

    // Hellos and bulk transfers go on while the microphone is tried again after 100, 200, 400 and 400 ms.
    const auto hellos = countOf(Wire::PacketType::hello);
    runtime->bulk()->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes{'h', 'i'}, "text", bulkNow());
    // Waits until at least five device listings have happened since the loss.
    ASSERT_TRUE(eventually([&] {
        std::size_t tries = 0;
        audio->change([&](FakeAudioSystem& a) { tries = a.listedAt.size(); });
        return tries >= 5;
    }));
    EXPECT_TRUE(eventually([&] { return countOf(Wire::PacketType::hello) > hellos; }, 3s));
    EXPECT_TRUE(eventually([&] { return countOf(Wire::PacketType::bulkOffer) >= 1; }));
    {
        std::lock_guard guard(*retryWaitsLock);
        ASSERT_GE(retryWaits->size(), 4u);
        // The first four retry waits are exactly the back-off sequence.
        EXPECT_EQ(std::vector(retryWaits->begin(), retryWaits->begin() + 4),
                  (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 400ms}));
    }
    // And each try came no earlier than its wait.
    std::vector<std::chrono::steady_clock::time_point> tries;
    audio->change([&](FakeAudioSystem& a) { tries = a.listedAt; });
    const std::vector<std::chrono::milliseconds> waits = {100ms, 200ms, 400ms, 400ms};
    auto previous = lostAt;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        // Each gap from the previous try, the first from lostAt, is at least its wait minus 5 ms.
        EXPECT_GE(tries[i] - previous, waits[i] - 5ms) << "try " << i;
        previous = tries[i];
    }
    EXPECT_EQ(linesWith("microphone lost"), 1u);  // said once, not at every try
    // Once retries have looked and found nothing, the reason reads "No microphone found" rather
    // than "unplugged".
    EXPECT_THAT(runtime->microphoneLost().value_or(""), ::testing::HasSubstr("No microphone found"));

    plugMicrophoneIn();
    ASSERT_TRUE(eventually([&] { return runtime->captureDeviceName().has_value(); }, 3s));
    EXPECT_FALSE(runtime->microphoneLost());
    EXPECT_EQ(linesWith("tessavane: microphone back: Fake Microphone"), 1u);
    EXPECT_EQ(runtime->sender(), sender);
    deliverFrames(2);
    ASSERT_TRUE(eventually([&] { return countOf(Wire::PacketType::audio) == 5; }));
    // Three frames before the loss took indexes 0 to 2, so the second frame after it carries 4.
    EXPECT_EQ(readLE<std::uint32_t>(seenOf(Wire::PacketType::audio).back().payload, 0), 4u);
    runtime->stop();
    EXPECT_FALSE(runtime->microphoneLost());
}

TEST_F(RuntimeTest, StartWhileTheMicrophoneIsMissingOnlyTriesTheMicrophone) {
    // With a 60 s first retry no timer fires during the test. A failing start() throws
    // noInputFormat but keeps the link. A start() after plugging the microphone in restores
    // capture without making a new connection.
    options.captureRetryFirst = 60s;  // only start() brings it back here
    auto runtime = makeRuntime();
    runtime->start();
    const auto sender = runtime->sender();
    unplugMicrophone();
    ASSERT_TRUE(eventually([&] { return runtime->microphoneLost().has_value(); }));

    // Still nothing to record: the error comes back, the link stays.
    try {
        runtime->start();
        FAIL() << "started a capture with no microphone";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.kind(), CaptureError::Kind::noInputFormat);
    }
    EXPECT_EQ(runtime->sender(), sender);
    EXPECT_TRUE(runtime->microphoneLost());

    plugMicrophoneIn();
    const int made = log->made;
    runtime->start();
    EXPECT_EQ(runtime->captureDeviceName(), "Fake Microphone");
    EXPECT_FALSE(runtime->microphoneLost());
    EXPECT_EQ(runtime->sender(), sender);
    // The unchanged made count shows that this start() did not build a new link.
    EXPECT_EQ(log->made.load(), made);
    EXPECT_EQ(linesWith("microphone back"), 1u);
    runtime->stop();
}

// With no devices at all, a plain start() fails and leaves nothing running. With keepLink the link
// runs, pongs arrive, no audio is sent, and the 100 ms retry later picks up the microphone.
TEST_F(RuntimeTest, WithoutAnyMicrophoneTheLinkCanStayUpAndKeepLooking) {
    options.captureRetryFirst = 100ms;
    audio->devices.clear();
    auto runtime = makeRuntime();

    // By default no microphone fails the start like any capture error.
    EXPECT_THROW(runtime->start(), CaptureError);
    EXPECT_FALSE(runtime->running());

    runtime->start(BridgeRuntime::WithoutMicrophone::keepLink);
    EXPECT_TRUE(runtime->running());
    EXPECT_FALSE(runtime->captureDeviceName());
    EXPECT_THAT(runtime->microphoneLost().value_or(""), ::testing::HasSubstr("No microphone found"));
    EXPECT_EQ(linesWith("tessavane: no microphone to stream"), 1u);
    EXPECT_TRUE(eventually([&] { return runtime->snapshot().pong.has_value(); }));
    EXPECT_EQ(countOf(Wire::PacketType::audio), 0u);

    plugMicrophoneIn();
    ASSERT_TRUE(eventually([&] { return runtime->captureDeviceName().has_value(); }));
    deliverFrames(1);
    EXPECT_TRUE(eventually([&] { return countOf(Wire::PacketType::audio) == 1; }));
    runtime->stop();

    // Only a missing microphone is waited for: a selector that matches nothing is a mistake to show.
    config.inputDevice = "Studio Mic";
    runtime->setConfig(config);
    EXPECT_THROW(runtime->start(BridgeRuntime::WithoutMicrophone::keepLink), CaptureError);
    EXPECT_FALSE(runtime->running());
}

TEST_F(RuntimeTest, AFailedCaptureRestartKeepsTheLinkAndLooksForTheMicrophone) {
    // When restartCapture fails because the device list is empty, the link stays up,
    // microphoneLost is set, and the 100 ms retry finds the microphone once it is plugged back in.
    options.captureRetryFirst = 100ms;
    auto runtime = makeRuntime();
    runtime->start();
    audio->change([](FakeAudioSystem& a) { a.devices.clear(); });
    EXPECT_THROW(runtime->restartCapture(), CaptureError);
    EXPECT_TRUE(runtime->running());
    EXPECT_TRUE(runtime->microphoneLost());
    plugMicrophoneIn();
    EXPECT_TRUE(eventually([&] { return runtime->captureDeviceName().has_value(); }));
    runtime->stop();
}

TEST_F(RuntimeTest, StartStopAndCaptureRestartFromThreeThreadsEndWhole) {
    // A real capture takes a moment to start, which is when another thread's stop lands.
    audio->onStart = [](FakeAudioSystem&) { std::this_thread::sleep_for(2ms); };
    auto runtime = makeRuntime();
    // Three threads each make 200 random calls. After each round the barrier's completion function
    // runs once, when all three calls have returned, and checks the state.
    constexpr int rounds = 200;
    std::atomic<int> unexpected{0};
    std::atomic<int> broken{0};
    // After each round, with all three calls returned: running with a capture, or stopped with nothing.
    auto checkRound = [&]() noexcept {
        // A whole round is either running with a named capture device and running audio, or
        // stopped with no sender, no device name and no running audio.
        const bool whole = runtime->running()
                               ? runtime->captureDeviceName().has_value() && audio->running()
                               : !runtime->sender() && !runtime->captureDeviceName() && !audio->running();
        if (!whole) ++broken;
    };
    // std::barrier requires a noexcept completion, which is why checkRound counts failures instead
    // of asserting.
    std::barrier roundEnd(3, checkRound);
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int round = 0; round < rounds; ++round) {
            try {
                // random() % 3 picks start, stop or restartCapture with equal weight.
                switch (random() % 3) {
                case 0: runtime->start(); break;
                case 1: runtime->stop(); break;
                case 2: runtime->restartCapture(); break;
                }
            } catch (const RuntimeError&) {
                // restartCapture on a stopped runtime
            } catch (const std::exception& e) {
                ++unexpected;
                ADD_FAILURE() << e.what();
            }
            roundEnd.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    // The seed is printed through SCOPED_TRACE. Each thread gets seed + t, so a failing run can be
    // replayed from the one number.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (unsigned t = 0; t < 3; ++t) threads.emplace_back(worker, seed + t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(broken.load(), 0) << "rounds that ended half running";
    // A final stop guarantees that the audio is stopped and every connection is cancelled,
    // whatever the last round left.
    runtime->stop();
    EXPECT_FALSE(audio->running());
    EXPECT_GE(log->cancelled.load(), log->made.load());
}

}  // namespace
}  // namespace tessavane
