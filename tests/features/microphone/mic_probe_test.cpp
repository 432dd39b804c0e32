/*
 * Tests MicProbe::run and runProbe on a fake system whose one stereo input can be made to deliver
 * frames the moment its stream starts. run reports through a callback, one line at a time: the
 * microphone, the input format, frames received against the number expected for the span, broken
 * samples, and the sample range when any sample is finite. runProbe writes those lines to one
 * stream and any failure to the other, and returns a status.
 */
#include "features/microphone/mic_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <limits>
#include <sstream>

#include "features/microphone/capture_error.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "text/l.h"

namespace tessavane {
namespace {

using ::testing::ElementsAre;

class MicrophoneProbe : public ::testing::Test {
protected:
    void SetUp() override {
        L::select(AppLanguage::en);
        system->devices = {{5, "test_mic", "TestMic", 2}};
        system->defaultID = 5;
        system->inputFormat = {48000, 2, true, platform::SampleEncoding::int16, 3};
    }

    // The input delivers `frames` frames of these samples as soon as it starts.
    void deliverOnStart(int frames, std::vector<float> pattern) {
        // The fake calls onStart as the stream starts, so the frames arrive during the probe's
        // span; the pattern repeats over 960 * frames samples.
        system->onStart = [frames, pattern](platform::FakeAudioSystem& s) {
            std::vector<float> samples(960 * frames);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = pattern[i % pattern.size()];
            s.deliver(samples);
        };
    }

    std::vector<std::string> probe(double seconds) {
        std::vector<std::string> lines;
        MicProbe::run(system, std::nullopt, seconds, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    std::shared_ptr<platform::FakeAudioSystem> system = std::make_shared<platform::FakeAudioSystem>();
};

TEST_F(MicrophoneProbe, ReportsDeviceFormatFramesBadSamplesAndRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    deliverOnStart(10, {0.5f, -0.25f, nan, 0.125f});
    // Expected frames are the span times 50, since each frame is 960 samples at 48 kHz: 0.1 s
    // gives 5. The span is printed in whole seconds, here 0. Of the 9600 samples, one in four is
    // NaN, so 2400 are broken, and the range skips them.
    EXPECT_THAT(probe(0.1), ElementsAre("Microphone: TestMic", "Input format: 48000 Hz, 2 channels, interleaved, common=3",
                                        "In 0 s: 10 frames received, 5 expected", "Broken samples: 2400",
                                        "Sample range: -0.250000 to 0.500000"));
    EXPECT_FALSE(system->running());
}

TEST_F(MicrophoneProbe, OnlyNonFiniteSamplesGiveNoRange) {
    deliverOnStart(3, {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()});
    auto lines = probe(0.02);
    // Infinity counts as broken too. All 2880 samples of the three frames are broken, which leaves
    // no finite value and so no range line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "In 0 s: 3 frames received, 1 expected");
    EXPECT_EQ(lines[3], "Broken samples: 2880");
}

TEST_F(MicrophoneProbe, SilenceHasAZeroRangeAndNothingDeliveredHasNone) {
    deliverOnStart(2, {0.0f});
    auto lines = probe(0.02);
    ASSERT_EQ(lines.size(), 5u);
    // All-zero samples still give a range, 0 to 0.
    EXPECT_EQ(lines[4], "Sample range: 0.000000 to 0.000000");

    system->onStart = nullptr;
    lines = probe(0.02);
    ASSERT_EQ(lines.size(), 4u);
    // Nothing delivered means no samples and so no range line; a span of 0.02 s still expects 1
    // frame.
    EXPECT_EQ(lines[2], "In 0 s: 0 frames received, 1 expected");
}

TEST_F(MicrophoneProbe, ACaptureThatCannotStartLogsNothing) {
    std::vector<std::string> lines;
    EXPECT_THROW(MicProbe::run(system, std::string("Studio"), 0.01, [&](const std::string& l) { lines.push_back(l); }),
                 CaptureError);
    // "Studio" matches no device, so run throws before producing its first line.
    EXPECT_TRUE(lines.empty());

    std::ostringstream out, err;
    // runProbe turns the same error into status 1, with the selector named on standard error.
    EXPECT_EQ(runProbe(system, std::string("Studio"), out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(err.str(), ::testing::StartsWith("tessavane: "));
    EXPECT_THAT(err.str(), ::testing::HasSubstr("Studio"));
}

TEST_F(MicrophoneProbe, ACaptureThatEndsEarlyFailsWithItsReasonWithoutWaitingOut) {
    system->onStart = [](platform::FakeAudioSystem& s) {
        s.deliver(std::vector<float>(960 * 4, 0.25f));
        s.end(platform::AudioSystemError(platform::AudioSystemError::Kind::noServer, "Connection terminated", 7));
    };
    // Given an hour, it would hang the test if it waited out its span.
    std::vector<std::string> lines;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(MicProbe::run(system, std::nullopt, 3600.0, [&](const std::string& l) { lines.push_back(l); }),
                 CaptureError);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The frames are set against the span it ran, not the hour it was given.
    ASSERT_GE(lines.size(), 3u);
    std::smatch said;
    ASSERT_TRUE(std::regex_match(lines[2], said, std::regex(R"(In (\d+) s: 4 frames received, (\d+) expected)")))
        << lines[2];
    // The printed span is in whole seconds of the time it ran, at most the measured time rounded
    // up.
    EXPECT_LE(std::stod(said[1]), std::ceil(took));
    // The expected count, 50 frames per second, may not exceed what the measured time allows.
    EXPECT_LE(std::stod(said[2]), took * 50);

    std::ostringstream out, err;
    // The report gathered so far goes to standard output before the reason goes to standard error.
    EXPECT_EQ(runProbe(system, std::nullopt, out, err), 1);
    EXPECT_THAT(out.str(), ::testing::HasSubstr(": 4 frames received, "));
    EXPECT_THAT(err.str(), ::testing::StartsWith("tessavane: "));
    EXPECT_THAT(err.str(), ::testing::HasSubstr("sound server"));
    EXPECT_THAT(err.str(), ::testing::HasSubstr("Connection terminated"));
}

}  // namespace
}  // namespace tessavane
