// The microphone and files cards on the real runtime: a private PulseAudio
// server for the capture, and the test peer's receiver (with its bulk end)
// on loopback in this process.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "bulk_mode.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "features/files/feature/files_feature.h"
#include "features/microphone/feature/microphone_feature.h"
#include "features/microphone/capture_error.h"
#include "platform/linux/pulse/pulse_audio_system.h"
#include "platform/linux/pulse/pulse_server.h"
#include "receiver.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_peer::BulkMode;
using test_peer::Receiver;

// The application model as far as these cards need it: starts the runtime
// off the main thread and keeps the error of a failed start.
class LiveHost : public FeatureHost {
public:
    // Shares the runtime and keeps the config that startPipeline hands to it.
    LiveHost(std::shared_ptr<BridgeRuntime> runtime, Config config) : runtime_(std::move(runtime)), config_(std::move(config)) {}
    ~LiveHost() override {
        // Every start thread is joined before the runtime stops, so no start() is still running
        // when stop() is called.
        for (auto& t : starts_) t.join();
        runtime_->stop();
    }
    std::shared_ptr<BridgeRuntime> runtime() const override { return runtime_; }
    const Config& config() const override { return config_; }
    void setConfig(Config config) override { config_ = std::move(config); }
    void saveSoon() override {}
    void startPipeline() override {
        // The runtime gets the current config, then start() runs on a new thread; an error it
        // throws is kept under the lock for startError(). The threads use this host, which the
        // destructor waits for.
        runtime_->setConfig(config_);
        starts_.emplace_back([this] {
            try {
                runtime_->start();
            } catch (const std::exception& e) {
                std::lock_guard guard(lock_);
                startError_ = e.what();
            }
        });
    }
    void tick() override {}
    void runLinkCheck() override {}
    std::optional<std::string> startError() {
        // Read under the lock because a start thread may be writing it.
        std::lock_guard guard(lock_);
        return startError_;
    }

private:
    std::shared_ptr<BridgeRuntime> runtime_;
    Config config_;
    std::vector<std::thread> starts_;
    std::mutex lock_;
    std::optional<std::string> startError_;
};

class FeatureLive : public ::testing::Test {
protected:
    void SetUp() override {
        // English texts first, then the main queue, then a random 32-byte key that the receiver
        // holds raw and the config holds base64-encoded.
        L::select(AppLanguage::en);
        MainQueue::install(main);
        key = crypto::randomBytes(32);
        Receiver::Settings settings;
        settings.key = key;
        receiver = std::make_unique<Receiver>(settings);
        std::string error;
        // Returns the port it listens on, or nothing with the reason written to error.
        auto port = receiver->start(&error);
        ASSERT_TRUE(port) << error;
        BulkMode::Settings bulkSettings;
        bulkSettings.directory = peerFolder.path();
        // The peer's bulk end saves what it receives into peerFolder.
        bulk = std::make_unique<BulkMode>(*receiver, bulkSettings);
        bulk->start();
        config.target = "127.0.0.1:" + std::to_string(*port);
        config.psk = crypto::base64Encode(key);
        BridgeRuntime::Options options;
        // Capture goes through the private PulseAudio server, and the runtime gets a config path
        // that does not exist.
        options.audio = std::make_shared<platform::pulse::PulseAudioSystem>(
            platform::pulse::PulseOptions{pulse.address(), std::chrono::milliseconds(5000)});
        runtime = BridgeRuntime::create(config, "/nonexistent/config.json", options);
    }
    void TearDown() override {
        // The host goes first, joining its start threads and stopping the runtime while the
        // receiver and bulk end still run.
        host.reset();
        bulk->stop();
        receiver->stop();
        MainQueue::install(nullptr);
    }

    LiveHost& makeHost() {
        host = std::make_unique<LiveHost>(runtime, config);
        return *host;
    }
    // Runs the main queue and refreshes the card until `done` holds or the time is up.
    template <class F>
    bool until(Feature& feature, F done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // An Asio context that has run out of work must be restarted, or every later poll
            // returns without running anything.
            main->context().restart();
            main->context().poll();
            feature.refresh();
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        // One last check after the deadline.
        return done();
    }
    // The flag on the last hello: a muted sender sends no voice, only hellos that say so.
    bool pcSeesMuted() {
        auto seen = receiver->seen();
        // Walks from the newest packet back, so only the latest hello counts; with no hello seen,
        // the answer is not muted.
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->header.type == Wire::PacketType::hello)
                return (static_cast<std::uint16_t>(it->header.flags) & static_cast<std::uint16_t>(Wire::Flags::muted)) != 0;
        return false;
    }

    std::shared_ptr<IoMainQueue> main = std::make_shared<IoMainQueue>();
    testing::PulseServer pulse;
    testing::TempFolder peerFolder, downloads, source;
    Bytes key;
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<BulkMode> bulk;
    Config config;
    std::shared_ptr<BridgeRuntime> runtime;
    std::unique_ptr<LiveHost> host;
};

TEST_F(FeatureLive, MicrophoneStartsGoesLiveMutesAndWaitsForASilentPc) {
    MicrophoneFeature mic(makeHost(), FeatureEnvironment{});
    mic.start();
    mic.refresh();
    EXPECT_EQ(mic.status().state, FeatureState::starting);
    // Waits up to startWindow for live with an ok tone.
    ASSERT_TRUE(until(mic, [&] { return mic.status().state == FeatureState::live && mic.status().tone == Tone::ok; },
                      MicrophoneFeature::startWindow))
        << mic.status().headline << " / " << mic.status().detail;
    EXPECT_EQ(mic.deviceName(), "TestMic");

    mic.toggleMute();
    EXPECT_EQ(mic.status().wordOverride, StateWord::muted);
    // The voice count before unmuting; after it, more than ten new packets must arrive.
    const auto voiceBefore = receiver->received();
    EXPECT_TRUE(until(mic, [&] { return pcSeesMuted(); }, 3s)) << "the PC sees the muted flag";
    mic.toggleMute();
    EXPECT_TRUE(until(mic, [&] { return !pcSeesMuted() && receiver->received() > voiceBefore + 10; }, 3s))
        << "unmuted: flag gone and voice flowing again";

    // Once hellos go unanswered no pongs come back, and within 10 s the card must show waiting.
    receiver->setAnswersHellos(false);
    EXPECT_TRUE(until(mic, [&] { return mic.status().state == FeatureState::waiting; }, 10s))
        << mic.status().headline;
    EXPECT_EQ(mic.status().headline, L::t("mic.waiting.headline"));
}

TEST_F(FeatureLive, ARefusedStartEndsStoppedWithTheError) {
    config.inputDevice = "No Such Microphone";
    auto offset = std::make_shared<std::chrono::seconds>(0);
    FeatureEnvironment env;
    // The feature's clock is real time plus offset, so the test can jump past the start window
    // without waiting.
    env.now = [offset] { return std::chrono::system_clock::now() + *offset; };
    MicrophoneFeature mic(makeHost(), env);
    mic.start();
    ASSERT_TRUE(until(mic, [&] { return host->startError().has_value(); }, 10s));
    EXPECT_EQ(host->startError(), std::string(CaptureError::deviceNotFound("No Such Microphone").what()));
    // Inside the window a failed start alone leaves the state at starting.
    EXPECT_EQ(mic.status().state, FeatureState::starting);
    *offset = MicrophoneFeature::startWindow;
    // With the offset at startWindow, the refresh must show stopped, with a start button.
    mic.refresh();
    EXPECT_EQ(mic.status().headline, L::t("mic.stopped.headline"));
    ASSERT_TRUE(mic.status().primaryAction);
    EXPECT_EQ(mic.status().primaryAction->title, L::t("mic.action.start"));
}

TEST_F(FeatureLive, AHundredMegabyteFileArrivesWhole) {
    LiveHost& h = makeHost();
    MicrophoneFeature mic(h, FeatureEnvironment{});
    FilesFeature files(h, FeatureEnvironment{},
                       std::make_unique<FileInbox>(downloads.path(), [](const fs::path& p) { return fs::exists(p); }));
    mic.start();
    // The files card is refreshed only once the runtime reports a capture device.
    ASSERT_TRUE(until(mic, [&] { return runtime->captureDeviceName().has_value(); }, 10s));
    files.refresh();

    const fs::path big = source / "match replay.dem";
    // 100 MiB of pseudo-random data from a fixed seed; the size is a multiple of 8, so the 8-byte
    // steps fill it exactly.
    Bytes body(100u * 1024 * 1024);
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(body.data() + i, &v, 8);
    }
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
    const BulkHash wanted = crypto::sha256(body);
    // The hash is taken first, then the buffer is released before the long send.
    body = {};

    files.send(big);
    // Up to 150 s for the send to finish or fail.
    ASSERT_TRUE(until(files, [&] { return files.sent() == 1 || files.failure(); }, 150s))
        << files.failure().value_or("") << " " << files.status().headline << " " << files.status().detail;
    EXPECT_FALSE(files.failure());
    const fs::path arrived = peerFolder / "match replay.dem";
    ASSERT_TRUE(fs::exists(arrived));
    std::ifstream in(arrived, std::ios::binary);
    crypto::Sha256 hash;
    std::vector<char> block(1 << 20);
    // Hashes the arrived file in 1 MiB blocks; the last read is short, and gcount gives its
    // length.
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), std::size_t(in.gcount())));
    }
    EXPECT_EQ(hash.finish(), wanted);
}

}  // namespace
}  // namespace tessavane
