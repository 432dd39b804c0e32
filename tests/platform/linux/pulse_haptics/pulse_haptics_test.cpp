// Against a real PulseAudio server per test, with four-channel null sinks
// standing in for controllers' sound cards. What the player writes is read
// back from the sink's monitor.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <thread>
#include <vector>

#include "features/devices/haptics/haptic_player.h"
#include "platform/linux/pulse/pulse_server.h"
#include "platform/linux/pulse_haptics/pulse_haptic_output.h"
#include "support/eventually.h"
#include "support/prerequisite.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using platform::pulse::PulseHapticOutput;

constexpr int kVendor = 0x054C;
constexpr int kProduct = 0x0CE6;
const std::string kPort = "/devices/pci0000:00/0000:00:14.0/usb3/3-2";
const std::string kOtherPort = "/devices/pci0000:00/0000:00:14.0/usb3/3-1";

class PulseHapticsTest : public ::testing::Test {
protected:
    testing::PulseServer server;
    std::shared_ptr<PulseHapticOutput> output = std::make_shared<PulseHapticOutput>(server.address());

    // A four-channel card of a DualSense at `port`, as the server would list it.
    void addController(const std::string& name, const std::string& port) {
        std::string out;
        ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=" + name +
                                   " channels=4 rate=48000 channel_map=front-left,front-right,rear-left,rear-right"
                                   " 'sink_properties=\"device.description=DualSense device.vendor.id=054c"
                                   " device.product.id=0ce6 sysfs.path=" +
                                   port + "/" + port.substr(port.rfind('/') + 1) + ":1.0/sound/card1\"'",
                               &out),
                  0)
            << out;
    }

    int sinkInputs() {
        std::string out;
        server.pactl("list short sink-inputs", &out);
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }
};

// Records a sink's monitor, four float channels, until stopped; bounded to 10 s
// of sound. What it has recorded is the sink's own clock: the tests wait on it,
// not on the machine's, to let the output play a span.
class MonitorRecorder {
public:
    MonitorRecorder(const std::string& server, const std::string& sink) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 4};
        pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 0, 0, 0, 480 * 16};
        pa_channel_map map;
        pa_channel_map_parse(&map, "front-left,front-right,rear-left,rear-right");
        int error = 0;
        simple_ = pa_simple_new(server.c_str(), "haptics test", PA_STREAM_RECORD, (sink + ".monitor").c_str(),
                                "monitor", &spec, &map, &attr, &error);
        if (!simple_) throw std::runtime_error(std::string("pa_simple_new: ") + pa_strerror(error));
        // A null sink nobody listened to has run up to two seconds ahead of
        // the clock; the first read waits that out, and from then on the sink
        // keeps to the recorder's 10 ms, as a controller's card keeps to its stream.
        std::vector<float> chunk(480 * 4);
        if (pa_simple_read(simple_, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
            throw std::runtime_error(std::string("pa_simple_read: ") + pa_strerror(error));
        thread_ = std::thread([this] {
            std::vector<float> chunk(480 * 4);
            for (int i = 0; i < 1000 && !stop_.load(); ++i) {
                if (pa_simple_read(simple_, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) break;
                std::lock_guard guard(lock_);
                frames_.insert(frames_.end(), chunk.begin(), chunk.end());
                grew_.notify_all();
            }
            std::lock_guard guard(lock_);
            ended_ = true;
            grew_.notify_all();
        });
    }
    ~MonitorRecorder() { finish(); }

    // Waits until the sink has played `span` more, as the monitor heard it.
    bool play(std::chrono::milliseconds span) {
        std::unique_lock guard(lock_);
        const std::size_t wanted = frames_.size() + 4 * static_cast<std::size_t>(48 * span.count());
        return grew_.wait_for(guard, 10s, [&] { return ended_ || frames_.size() >= wanted; }) && !ended_;
    }

    // Stops and gives the frames recorded, interleaved.
    const std::vector<float>& finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (simple_) pa_simple_free(simple_);
        simple_ = nullptr;
        return frames_;
    }

private:
    pa_simple* simple_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable grew_;
    bool ended_ = false;
    std::vector<float> frames_;
};

// Four channels; the two before the actuator pair are loud and must never be heard.
Wire::Haptics::Block block(std::uint32_t index, std::int16_t left, std::int16_t right, int frames = 240) {
    Wire::Haptics::Block b;
    b.channels = 4;
    b.index = index;
    for (int f = 0; f < frames; ++f) b.samples.insert(b.samples.end(), {30000, -30000, left, right});
    return b;
}

struct SoundRun {
    bool sound;
    std::size_t frames;
};

// Runs of sound and of silence on channels 2 and 3, from the first sound to the last.
std::vector<SoundRun> runs(const std::vector<float>& frames) {
    std::vector<SoundRun> out;
    for (std::size_t i = 0; i + 3 < frames.size(); i += 4) {
        bool sound = frames[i + 2] != 0 || frames[i + 3] != 0;
        if (out.empty() && !sound) continue;
        if (!out.empty() && out.back().sound == sound) {
            ++out.back().frames;
        } else {
            out.push_back({sound, 1});
        }
    }
    if (!out.empty() && !out.back().sound) out.pop_back();
    return out;
}

TEST_F(PulseHapticsTest, SinksCarryTheirControllersUSBIdentityAndPort) {
    addController("ds_one", kOtherPort);
    addController("ds_two", kPort);
    auto sinks = output->sinks();
    auto two = std::find_if(sinks.begin(), sinks.end(), [](const auto& s) { return s.id == "ds_two"; });
    ASSERT_NE(two, sinks.end());
    EXPECT_EQ(two->channels, 4);
    EXPECT_EQ(two->vendorID, kVendor);
    EXPECT_EQ(two->productID, kProduct);
    EXPECT_EQ(two->usbDevicePath, kPort);
    EXPECT_EQ(two->name, "DualSense");
    auto plain = std::find_if(sinks.begin(), sinks.end(), [](const auto& s) { return s.id == "test_sink"; });
    ASSERT_NE(plain, sinks.end());
    EXPECT_FALSE(plain->vendorID);
    EXPECT_FALSE(plain->usbDevicePath);

    // Two controllers of one model: each finds the card at its own port.
    EXPECT_EQ(HapticPlayer::find(*output, kVendor, kProduct, kPort)->deviceID, "ds_two");
    EXPECT_EQ(HapticPlayer::find(*output, kVendor, kProduct, kOtherPort)->deviceID, "ds_one");
    EXPECT_FALSE(HapticPlayer::find(*output, kVendor, 0x09CC, kPort));
}

// A real sound server skips what a stream writes too late, and a test's own
// pacing may fall behind on a loaded machine: a run that was disturbed so
// (each says so itself; nothing is guessed from what was heard) is run again,
// up to three times, and only an undisturbed run is held to the exact frames.
constexpr int kAttempts = 5;

TEST_F(PulseHapticsTest, BlocksComeOutOnTheActuatorChannelsOnlyWithALostBlockAsSilence) {
    addController("ds_test", kPort);
    const std::uint32_t blocks = 120, lost = 40;
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        MonitorRecorder recorder(server.address(), "ds_test");
        HapticPlayer player(output, kVendor, kProduct, 0x03200000, kPort);

        // 0.5 and -0.25 survive the sink's 16-bit samples exactly.
        ASSERT_TRUE(player.play(block(0, 16384, -8192))) << player.status().lastError.value_or("");
        ASSERT_TRUE(recorder.play(100ms));  // the output runs, silent while 20 ms are not yet buffered
        const auto lateBefore = output->lateWrites();
        // An 80 ms lead, then real-time pacing; a block more than 60 ms behind
        // its time would let the ring run dry.
        bool paceKept = true;
        auto start = std::chrono::steady_clock::now();
        for (std::uint32_t i = 1; i < blocks; ++i) {
            if (i > 17 && std::chrono::steady_clock::now() > start + (i - 17) * 5ms + 60ms) paceKept = false;
            if (i != lost) player.play(block(i, 16384, -8192));
            if (i > 16) std::this_thread::sleep_until(start + (i - 16) * 5ms);
        }
        // The ring drains, and what it played reaches the monitor.
        ASSERT_TRUE(testing::eventually([&] { return player.status().underruns >= 1; }));
        ASSERT_TRUE(recorder.play(100ms));
        const auto& frames = recorder.finish();
        auto status = player.status();
        player.stop();
        EXPECT_EQ(sinkInputs(), 0) << "stop() leaves no stream behind";
        if (!paceKept || output->lateWrites() != lateBefore) {
            std::cout << "disturbed run: " << (paceKept ? "the server skipped a late write" : "the pacing fell behind")
                      << "\n";
            if (attempt < kAttempts) continue;
            MISSING_PREREQUISITE("a machine quiet enough to feed a 10 ms stream: five runs in a row were disturbed");
        }

        EXPECT_TRUE(status.playing);
        EXPECT_EQ(status.deviceName, "DualSense");
        EXPECT_EQ(status.blocksPlayed, blocks - 1);
        EXPECT_EQ(status.blocksLost, 1u);
        EXPECT_EQ(status.underruns, 1u) << "only the drain at the end ran dry";

        std::size_t loud = 0, other = 0;
        for (std::size_t i = 0; i + 3 < frames.size(); i += 4) {
            if (frames[i] != 0 || frames[i + 1] != 0) ++loud;
            bool haptic = frames[i + 2] == 0.5f && frames[i + 3] == -0.25f;
            bool silent = frames[i + 2] == 0 && frames[i + 3] == 0;
            if (!haptic && !silent) ++other;
        }
        EXPECT_EQ(loud, 0u) << "channels 0 and 1 must stay silent";
        EXPECT_EQ(other, 0u);

        // The one silence is the lost block's.
        auto r = runs(frames);
        ASSERT_EQ(r.size(), 3u) << "sound, the lost block's silence, sound";
        EXPECT_EQ(r[0].frames, lost * 240);
        EXPECT_FALSE(r[1].sound);
        EXPECT_EQ(r[1].frames, 240u);
        EXPECT_EQ(r[2].frames, (blocks - lost - 1) * 240);
        break;
    }
}

TEST_F(PulseHapticsTest, AfterAnUnderrunNothingPlaysUntil20msAreBufferedAgain) {
    addController("ds_test", kPort);
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        MonitorRecorder recorder(server.address(), "ds_test");
        HapticPlayer player(output, kVendor, kProduct, 0, kPort);

        // A silent block starts the output; the stream settles before anything is heard.
        ASSERT_TRUE(player.play(block(0, 0, 0)));
        ASSERT_TRUE(recorder.play(100ms));
        // Only a late write while sound is in the ring can lose sound: the
        // server's skips are counted over those spans alone.
        std::uint64_t lateWhileSounding = output->lateWrites();
        for (std::uint32_t i = 1; i < 5; ++i) player.play(block(i, 16384, 16384));
        // The 25 ms play out and the ring runs dry.
        ASSERT_TRUE(testing::eventually([&] { return player.status().underruns == 1; }));
        lateWhileSounding = output->lateWrites() - lateWhileSounding;
        ASSERT_TRUE(recorder.play(150ms));
        for (std::uint32_t i = 5; i < 7; ++i) player.play(block(i, 8192, 8192));
        ASSERT_TRUE(recorder.play(150ms));  // 10 ms buffered: still silent
        const auto beforeRefill = output->lateWrites();
        for (std::uint32_t i = 7; i < 9; ++i) player.play(block(i, 8192, 8192));
        ASSERT_TRUE(testing::eventually([&] { return player.status().underruns == 2; }))
            << "the refill plays and runs dry in turn";
        lateWhileSounding += output->lateWrites() - beforeRefill;
        ASSERT_TRUE(recorder.play(100ms));
        const auto& frames = recorder.finish();
        auto status = player.status();
        if (lateWhileSounding != 0) {
            std::cout << "disturbed run: the server skipped a late write\n";
            if (attempt < kAttempts) continue;
            MISSING_PREREQUISITE("a machine quiet enough to feed a 10 ms stream: five runs in a row were disturbed");
        }

        // Where each level was heard, in frames from the start of the recording.
        std::vector<std::size_t> first, second;
        for (std::size_t i = 0; i + 3 < frames.size(); i += 4) {
            if (frames[i + 2] == 0.5f) first.push_back(i / 4);
            if (frames[i + 2] == 0.25f) second.push_back(i / 4);
        }
        ASSERT_EQ(first.size(), 960u);
        ASSERT_EQ(second.size(), 960u);
        // Played on reaching 10 ms, the two halves would be heard some 150 ms
        // apart, and the first of them only 150 ms after the first sound.
        EXPECT_GE(second.front() - first.back(), 48000u * 200 / 1000) << "no sound while only 10 ms were buffered";
        EXPECT_EQ(status.underruns, 2u) << "each dry run counts, once";
        auto r = runs(frames);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[2].frames, 960u) << "the refill plays in one piece";
        break;
    }
}

TEST_F(PulseHapticsTest, WithoutTheControllersCardOrServerThePlayerSaysSo) {
    HapticPlayer player(output, kVendor, kProduct, 0, kPort, 0ms);
    EXPECT_FALSE(player.play(block(0, 1, 1)));
    EXPECT_EQ(player.status().lastError, L::t("haptics.error.noAudioDevice"));
    EXPECT_FALSE(HapticPlayer::find(*output, kVendor, kProduct, kPort));
    EXPECT_EQ(sinkInputs(), 0);

    // The card shows up: the next block plays.
    addController("ds_test", kPort);
    EXPECT_TRUE(player.play(block(1, 1, 1)));
    EXPECT_FALSE(player.status().lastError);
    EXPECT_EQ(sinkInputs(), 1);
    player.stop();

    auto nowhere = std::make_shared<PulseHapticOutput>("unix:" + (server.dir() / "none" / "native").string());
    HapticPlayer lonely(nowhere, kVendor, kProduct, 0, kPort);
    EXPECT_FALSE(lonely.play(block(0, 1, 1)));
    EXPECT_EQ(lonely.status().lastError, L::t("haptics.error.noSoundServer"));
    EXPECT_FALSE(lonely.status().playing);
}

// Counts the look-ups that reach the sound server.
class CountingOutput final : public platform::HapticOutputSystem {
public:
    explicit CountingOutput(std::shared_ptr<platform::HapticOutputSystem> inner) : inner_(std::move(inner)) {}
    std::vector<platform::HapticSink> sinks() override {
        ++lookups;
        return inner_->sinks();
    }
    std::unique_ptr<platform::HapticStream> open(const platform::HapticSink& sink, int channels,
                                                 platform::HapticRenderer& renderer) override {
        return inner_->open(sink, channels, renderer);
    }
    std::atomic<int> lookups{0};

private:
    std::shared_ptr<platform::HapticOutputSystem> inner_;
};

TEST_F(PulseHapticsTest, WithTheCardAbsentBlocksAskTheServerAtMostOnceASecondOverOneConnection) {
    auto counting = std::make_shared<CountingOutput>(output);
    // Five seconds of blocks, one every 5 ms, on the player's clock.
    auto now = HapticPlayer::Clock::now();
    HapticPlayer player(counting, kVendor, kProduct, 0, kPort, HapticPlayer::kRetryInterval, [&] { return now; });
    for (std::uint32_t i = 0; i < 1000; ++i, now += 5ms) EXPECT_FALSE(player.play(block(i, 1, 1)));
    EXPECT_GE(counting->lookups.load(), 1);
    EXPECT_LE(counting->lookups.load(), 5);
    EXPECT_EQ(output->connectionAttempts(), 1);
    EXPECT_EQ(player.status().lastError, L::t("haptics.error.noAudioDevice"));

    // The card shows up: within the retry interval a block finds it, on the same connection.
    addController("ds_test", kPort);
    bool playing = false;
    for (std::uint32_t i = 1000; i < 1300 && !playing; ++i, now += 5ms) playing = player.play(block(i, 1, 1));
    EXPECT_TRUE(playing);
    EXPECT_EQ(output->connectionAttempts(), 1);
}

TEST_F(PulseHapticsTest, WhenTheServerGoesAwayMidStreamTheNextBlockReportsIt) {
    addController("ds_test", kPort);
    HapticPlayer player(output, kVendor, kProduct, 0, kPort);
    ASSERT_TRUE(player.play(block(0, 1, 1)));
    server.pactl("exit");
    bool reported = false;
    for (int i = 0; i < 100 && !reported; ++i) {
        std::this_thread::sleep_for(20ms);
        player.play(block(static_cast<std::uint32_t>(i + 1), 1, 1));
        reported = !player.isPlaying();
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(player.status().lastError, L::t("haptics.error.noSoundServer"));
}

}  // namespace
}  // namespace tessavane
