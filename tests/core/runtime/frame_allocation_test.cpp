// The frame handler runs on the sound system's real-time thread. Apart from
// the Opus packet and the sealed datagram it may not allocate. This binary
// counts the allocations made on the calling thread only, so the link's and
// the timers' own threads do not blur the count.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "features/microphone/voice_encoder.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "receiver.h"
#include "support/allocation_counter.h"

namespace tessavane {
namespace {

TEST(RuntimeFrameAllocation, OnlyThePacketAndTheDatagram) {
    const Bytes key = crypto::randomBytes(32);
    test_peer::Receiver receiver({.key = key});
    const auto port = receiver.start();
    ASSERT_TRUE(port);

    auto audio = std::make_shared<platform::FakeAudioSystem>();
    Config config;
    config.target = "127.0.0.1:" + std::to_string(*port);
    config.psk = crypto::base64Encode(key);
    BridgeRuntime::Options options;
    options.audio = audio;
    options.captureRetryFirst = std::chrono::milliseconds(50);
    options.print = [](const std::string&) {};
    auto runtime = BridgeRuntime::create(config, "", options);
    runtime->start();

    std::vector<std::vector<float>> frames;
    for (int i = 0; i < 50; ++i) {
        frames.emplace_back(960);
        for (int s = 0; s < 960; ++s) frames.back()[std::size_t(s)] = 0.3f * float(((s + i * 7) % 96) - 48) / 48.0f;
    }
    auto feed = [&] {
        for (const auto& frame : frames) ASSERT_TRUE(audio->deliver(frame));
    };
    // The same frames encoded and sent by hand: what the packet and the datagram cost.
    VoiceEncoder encoder(config.bitrate, config.expectedLossPercent);
    auto sender = runtime->sender();
    for (const auto& frame : frames) sender->sendAudio(encoder.encode(frame.data()));  // warm-up
    long before = testing::threadAllocationCount();
    for (const auto& frame : frames) sender->sendAudio(encoder.encode(frame.data()));
    const long byHand = testing::threadAllocationCount() - before;
    EXPECT_GT(byHand, 0);

    auto measure = [&] {
        feed();  // warm-up

        runtime->sender()->muted = true;
        long before = testing::threadAllocationCount();
        feed();
        EXPECT_EQ(testing::threadAllocationCount() - before, 0) << "a muted frame allocated";

        runtime->sender()->muted = false;
        before = testing::threadAllocationCount();
        feed();
        EXPECT_EQ(testing::threadAllocationCount() - before, byHand);
    };
    measure();
    EXPECT_EQ(runtime->snapshot().sent, 200u);

    // A microphone lost and taken back adds nothing to the frame path.
    ASSERT_TRUE(audio->end(platform::AudioSystemError(platform::AudioSystemError::Kind::inputGone, "gone")));
    for (int i = 0; i < 500 && !runtime->microphoneLost(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(runtime->microphoneLost());
    for (int i = 0; i < 500 && !runtime->captureDeviceName(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(runtime->captureDeviceName());
    measure();
    EXPECT_EQ(runtime->snapshot().sent, 300u);
    runtime->stop();
}

}  // namespace
}  // namespace tessavane
