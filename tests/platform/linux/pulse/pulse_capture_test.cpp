// The capture, the probe and list-devices on a real sound server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "features/microphone/audio_capture.h"
#include "features/microphone/capture_error.h"
#include "features/microphone/list_devices.h"
#include "features/microphone/mic_probe.h"
#include "platform/linux/pulse/pulse_audio_system.h"
#include "platform/linux/pulse/pulse_server.h"
#include "text/l.h"

namespace tessavane {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class PulseCapture : public ::testing::Test {
protected:
    // English is selected so the checked message texts match.
    void SetUp() override { L::select(AppLanguage::en); }

    testing::PulseServer server;
    // AudioCapture and listDevices take the base AudioSystem, so the Pulse system is held through
    // it.
    std::shared_ptr<platform::AudioSystem> system = std::make_shared<platform::pulse::PulseAudioSystem>(
        platform::pulse::PulseOptions{server.address(), std::chrono::milliseconds(5000)});
};

TEST_F(PulseCapture, CapturesATonePlayedIntoTheSink) {
    std::mutex lock;
    std::vector<float> heard;  // samples of frames with sound in them
    std::vector<float> peaks;
    std::atomic<int> loudFrames{0};
    AudioCapture capture(system, 1.0f, [&](const float* samples, float peak) {
        std::lock_guard guard(lock);
        // Only frames whose peak is above 0.05 are kept, so the silence before the tone is left
        // out.
        if (peak > 0.05f) {
            heard.insert(heard.end(), samples, samples + AudioCapture::frameSamples);
            peaks.push_back(peak);
            ++loudFrames;
        }
    });
    // The device is found by a piece of its name in any case, here "testmic" for "TestMic".
    capture.start("testmic");  // part of the name, any case
    EXPECT_EQ(capture.deviceName(), "TestMic");
    EXPECT_THAT(capture.inputFormatDescription(), StartsWith("48000 Hz, 2 channels, interleaved, common="));

    server.playTone(1000, 0.5, 4.0);
    // The test waits up to 600 × 10 ms = 6 s for 60 loud frames.
    for (int i = 0; i < 600 && loudFrames < 60; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    capture.stop();

    std::lock_guard guard(lock);
    ASSERT_GE(loudFrames.load(), 60);
    // Skip the first frames, where the tone fades in through the buffers.
    std::vector<float> steady(heard.begin() + 5 * 960, heard.end() - 960);
    int crossings = 0;
    for (std::size_t i = 1; i < steady.size(); ++i)
        if (steady[i - 1] < 0 && steady[i] >= 0) ++crossings;
    // Upward zero crossings per second of samples estimate the pitch. At 48000 samples a second, a
    // 1000 Hz tone gives about 1000 crossings.
    EXPECT_NEAR(crossings / (steady.size() / 48000.0), 1000.0, 20.0);
    std::vector<float> steadyPeaks(peaks.begin() + 5, peaks.end() - 1);
    // The peak is compared in dB with the played amplitude. For example, p = 0.45 gives
    // 20·log10(0.9) ≈ −0.92 dB, inside the 1 dB band.
    for (float p : steadyPeaks) EXPECT_NEAR(20 * std::log10(p / 0.5), 0.0, 1.0);
}

TEST_F(PulseCapture, ListDevicesShowsTheMicrophoneAndNoMonitor) {
    std::ostringstream out, err;
    EXPECT_EQ(listDevices(*system, out, err), 0);
    EXPECT_THAT(out.str(), HasSubstr(" * TestMic  [2 ch]  uid=test_mic\n"));
    EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("monitor")));
    EXPECT_EQ(err.str(), "");
}

TEST_F(PulseCapture, ProbeCountsAboutFiftyFramesASecond) {
    // A listener that waits for the tone, so the probe's second runs while it plays.
    std::atomic<int> loudFrames{0};
    AudioCapture listener(system, 1.0f, [&](const float*, float peak) {
        if (peak > 0.05f) ++loudFrames;
    });
    // std::nullopt captures the default input, which is test_mic.
    listener.start(std::nullopt);
    server.playTone(440, 0.25, 6.0);
    // The probe is started only once the tone is heard, so its one second falls inside the 6 s
    // tone.
    for (int i = 0; i < 600 && loudFrames < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(loudFrames.load(), 5) << "the tone never arrived";

    std::vector<std::string> lines;
    // The probe reports through the callback, one line per call. The second line is not checked.
    MicProbe::run(system, std::string("test_mic"), 1.0, [&](const std::string& l) { lines.push_back(l); });
    listener.stop();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Microphone: TestMic");
    std::smatch m;
    std::regex framesLine("In 1 s: (\\d+) frames received, 50 expected");
    ASSERT_TRUE(std::regex_match(lines[2], m, framesLine)) << lines[2];
    // 50 frames in 1 s means 20 ms frames; up to 5 either way are allowed.
    EXPECT_NEAR(std::stoi(m[1]), 50, 5);
    EXPECT_EQ(lines[3], "Broken samples: 0");
    // A tone of amplitude 0.25 gives samples near ±0.25, so both ends must start with 0.2.
    std::regex rangeLine("Sample range: -0\\.2\\d+ to 0\\.2\\d+");
    EXPECT_TRUE(std::regex_match(lines[4], rangeLine)) << lines[4];
}

TEST(PulseCaptureNoServer, StartingWithoutASoundServerNamesTheProblem) {
    L::select(AppLanguage::en);
    auto system = std::make_shared<platform::pulse::PulseAudioSystem>(
        platform::pulse::PulseOptions{"unix:/nonexistent/tessavane/pulse/native", std::chrono::milliseconds(5000)});
    AudioCapture capture(system, 1.0f, [](const float*, float) {});
    try {
        capture.start(std::nullopt);
        FAIL() << "started without a server";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.kind(), CaptureError::Kind::engine);
        EXPECT_THAT(e.what(), HasSubstr("no sound server is running"));
    }
    std::ostringstream out, err;
    // listDevices returns 1 without a server and writes the reason to err.
    EXPECT_EQ(listDevices(*system, out, err), 1);
    EXPECT_THAT(err.str(), HasSubstr("no sound server is running"));
}

}  // namespace
}  // namespace tessavane
