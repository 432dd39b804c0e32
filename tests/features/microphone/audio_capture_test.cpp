/*
 * Drives AudioCapture through a fake audio system and checks what comes out of its frame callback.
 * The fixture lists two inputs with device 9 as the default, and builds captures whose callback
 * copies each delivered frame and its peak into two vectors. Tests push buffers with
 * system->deliver, whose frames are already in those vectors when it returns, and then read them.
 * The cases cover cutting buffers of any size into 960-sample frames, gain applied before the
 * peak, how the peak treats NaN and infinity, conversion to 48 kHz mono, device choice, start
 * errors, a capture that ends by itself, and stop.
 */
#include "features/microphone/audio_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "features/microphone/capture_error.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "text/l.h"

namespace tessavane {
namespace {

using platform::AudioBuffer;
using platform::AudioDevice;
using platform::AudioFormat;
using platform::AudioSystemError;
using platform::SampleEncoding;

// Fills count samples with the values from, from+1, and so on, so each sample carries its position
// in the whole stream and a frame's first and last values show exactly where it was cut;
// ramp(2000, 879) gives 2000 through 2878.
std::vector<float> ramp(std::size_t from, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(from + i);
    return samples;
}

class MicrophoneCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // English is selected because several tests look for English phrases such as "No
        // microphone found" in error messages.
        L::select(AppLanguage::en);
        // Device 9 is the default, so starting with no selector binds the built-in input; a "usb"
        // selector reaches device 7 through its name.
        system->devices = {{7, "alsa_input.usb", "USB Audio CODEC", 1}, {9, "builtin", "Built-in Microphone", 2}};
        system->defaultID = 9;
    }

    std::unique_ptr<AudioCapture> makeCapture(float gain = 1.0f) {
        // Each frame is copied out of the callback's pointer, frameSamples values long, and its
        // peak is stored at the same index, so frames[i] and peaks[i] describe the same frame. The
        // lambda holds this, so a capture must not outlive the fixture.
        return std::make_unique<AudioCapture>(system, gain, [this](const float* samples, float peak) {
            frames.emplace_back(samples, samples + AudioCapture::frameSamples);
            peaks.push_back(peak);
        });
    }

    // Held by shared pointer so a test can swap in a fresh fake; captures made afterwards by
    // makeCapture use the new one, while earlier captures keep the old one.
    std::shared_ptr<platform::FakeAudioSystem> system = std::make_shared<platform::FakeAudioSystem>();
    std::vector<std::vector<float>> frames;
    std::vector<float> peaks;
};

TEST_F(MicrophoneCapture, FramesAreCutInOrderAcrossOddBufferSizes) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    std::size_t sent = 0;
    // The sizes straddle frame edges: 1 and 959 close frame 0 exactly, 961 overshoots by one, and
    // 2000 spans two frames. Together they total 6391 samples, which is six whole frames with 631
    // samples left pending.
    for (std::size_t size : {1, 959, 961, 2000, 7, 3, 960, 1500}) {
        ASSERT_TRUE(system->deliver(ramp(sent, size)));
        sent += size;
    }
    // Integer division drops the unfinished tail: 6391 / 960 is 6.
    ASSERT_EQ(frames.size(), sent / 960);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // With ramp values, frame f must run from f*960 to f*960+959; frame 3, for example, holds
        // 2880 through 3839. That shows nothing was lost, repeated or reordered across buffer
        // boundaries.
        EXPECT_EQ(frames[f].front(), static_cast<float>(f * 960)) << "frame " << f;
        EXPECT_EQ(frames[f].back(), static_cast<float>(f * 960 + 959)) << "frame " << f;
    }
}

TEST_F(MicrophoneCapture, TwoThousandSamplesGiveTwoFramesAndKeepEighty) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    system->deliver(ramp(0, 2000));
    EXPECT_EQ(frames.size(), 2u);
    // 80 left over: 879 more are not enough for a frame, one more completes it.
    system->deliver(ramp(2000, 879));
    EXPECT_EQ(frames.size(), 2u);
    system->deliver(ramp(2879, 1));
    ASSERT_EQ(frames.size(), 3u);
    // The kept samples are 1920 to 1999, so the third frame starts there, takes 2000 to 2878 and
    // ends with the single sample 2879.
    EXPECT_EQ(frames[2].front(), 1920.0f);
    EXPECT_EQ(frames[2].back(), 2879.0f);
}

TEST_F(MicrophoneCapture, GainScalesSamplesBeforeThePeakWithoutClipping) {
    auto capture = makeCapture(2.0f);
    capture->start(std::nullopt);
    std::vector<float> samples(960, 0.25f);
    samples[100] = 1.0f;
    system->deliver(samples);
    ASSERT_EQ(frames.size(), 1u);
    // A peak of 2.0 rather than 1.0 shows the peak is taken after gain, and a sample above 1.0
    // passes through unclipped.
    EXPECT_EQ(peaks[0], 2.0f);
    EXPECT_EQ(frames[0][100], 2.0f);
    EXPECT_EQ(frames[0][0], 0.5f);

    // A new gain applies to the samples that come after it.
    capture->setGain(0.5f);
    system->deliver(samples);
    ASSERT_EQ(frames.size(), 2u);
    // Under a gain of 0.5, the 1.0 sample gives a peak of 0.5 and 0.25 becomes 0.125.
    EXPECT_EQ(peaks[1], 0.5f);
    EXPECT_EQ(frames[1][0], 0.125f);
}

// peakOf is checked directly on a pointer and a count. The peak is the largest magnitude, NaN is
// skipped, infinity of either sign makes the peak infinite, and a run of only NaN yields 0.
TEST_F(MicrophoneCapture, PeakRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> samples;
        float peak;
    };
    std::vector<Case> cases = {
        {"silence", {0, 0, 0}, 0},
        {"negative wins by size", {0.5f, -0.75f, 0.25f}, 0.75f},
        {"NaN is passed over", {nan, 0.5f, nan}, 0.5f},
        {"only NaN", {nan, nan}, 0},
        {"infinity becomes the peak", {0.5f, -inf, 0.25f}, inf},
        {"infinity after NaN", {nan, inf}, inf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioCapture::peakOf(c.samples.data(), c.samples.size()), c.peak) << c.name;

    // And through the frame path.
    auto capture = makeCapture();
    capture->start(std::nullopt);
    std::vector<float> samples(960, 0.0f);
    // Delivered before the edits below, so the first frame is all zeros and its peak is 0.
    system->deliver(samples);
    samples[3] = nan;
    samples[500] = -0.5f;
    // The second frame has a NaN at index 3 and -0.5 at index 500; the NaN is passed over, and the
    // magnitude of -0.5 gives the peak.
    system->deliver(samples);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(peaks[0], 0.0f);
    EXPECT_EQ(peaks[1], 0.5f);
}

TEST_F(MicrophoneCapture, FormatChangeDropsPendingSamples) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    system->deliver(std::vector<float>(500, 1.0f));  // pending, never a whole frame

    // 48 kHz stereo int16 planar: left 0.5, right 0.25, averaged to 0.375.
    std::vector<std::int16_t> planar(2 * 960);
    std::fill(planar.begin(), planar.begin() + 960, std::int16_t(16384));
    std::fill(planar.begin() + 960, planar.end(), std::int16_t(8192));
    // false marks the layout as planar, matching the two fills: 960 left samples first, then 960
    // right.
    AudioFormat stereo{48000, 2, false, SampleEncoding::int16, 3};
    // 960 is the count per channel. At 48 kHz nothing is resampled, so the mix yields exactly one
    // 960-sample frame.
    system->deliver(AudioBuffer{planar.data(), 960, stereo});

    // Had the 500 pending samples of 1.0 been kept, this frame would begin with them and
    // Each(0.375) would fail.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0], ::testing::Each(0.375f));
}

TEST_F(MicrophoneCapture, ConvertsFortyFourKilohertzStereoToFortyEightKilohertzMono) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    // One second of a 1 kHz tone at 0.5, interleaved float stereo, in 441-frame buffers.
    AudioFormat format{44100, 2, true, SampleEncoding::float32, 1};
    // Interleaved: left and right alternate, two floats per frame.
    std::vector<float> buffer(2 * 441);
    for (int b = 0; b < 100; ++b) {
        for (int i = 0; i < 441; ++i) {
            // t counts seconds across buffers, so the tone continues without a phase jump from one
            // buffer to the next.
            double t = (b * 441 + i) / 44100.0;
            buffer[2 * i] = buffer[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
        }
        system->deliver(AudioBuffer{buffer.data(), 441, format});
    }
    // 48 000 samples, give or take the interpolator's last one.
    ASSERT_GE(frames.size(), 49u);
    ASSERT_LE(frames.size(), 50u);
    std::vector<float> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    // A 1 kHz tone rises through zero once per cycle, so about 1000 rising crossings per second of
    // output show that resampling kept the pitch.
    int risingCrossings = 0;
    for (std::size_t i = 1; i < all.size(); ++i)
        if (all[i - 1] < 0 && all[i] >= 0) ++risingCrossings;
    // Seconds come from the output length at 48 kHz: 49 frames are 47040 samples, or 0.98 s.
    double seconds = all.size() / 48000.0;
    EXPECT_NEAR(risingCrossings / seconds, 1000.0, 20.0);
    // Each 960-sample frame lasts 20 ms, which is twenty cycles of the tone, so every frame
    // includes samples near the crest. Equal channels mix to the same 0.5 amplitude.
    for (float p : peaks) EXPECT_NEAR(p, 0.5f, 0.01f);
}

TEST_F(MicrophoneCapture, UnreadableBuffersAreSkipped) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    std::vector<unsigned char> packed24(3 * 2000);
    system->deliver(AudioBuffer{packed24.data(), 2000, AudioFormat{48000, 1, true, SampleEncoding::other, 8}});
    system->deliver(AudioBuffer{nullptr, 0, AudioFormat{48000, 1, true, SampleEncoding::float32, 5}});
    // Neither the unknown encoding nor the empty null buffer yields a frame, and neither makes the
    // capture throw.
    EXPECT_TRUE(frames.empty());
}

TEST_F(MicrophoneCapture, SelectorChoosesAndBindsTheDevice) {
    auto capture = makeCapture();
    EXPECT_EQ(capture->deviceName(), "(default)");
    EXPECT_EQ(capture->inputFormatDescription(), "(unknown)");
    // Set before start so that the description reflects what the system reports when the stream
    // starts.
    system->inputFormat = AudioFormat{44100, 2, true, SampleEncoding::int16, 3};
    // "usb" is not a whole UID here, since device 7's UID is alsa_input.usb, so it matches device
    // 7 by part of its name, ignoring case.
    capture->start("usb");
    ASSERT_TRUE(system->boundDevice);
    EXPECT_EQ(system->boundDevice->id, 7u);
    EXPECT_EQ(capture->deviceName(), "USB Audio CODEC");
    EXPECT_EQ(capture->inputFormatDescription(), "44100 Hz, 2 channels, interleaved, common=3");
}

TEST_F(MicrophoneCapture, WithoutSelectorTheDefaultDeviceIsBound) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    ASSERT_TRUE(system->boundDevice);
    EXPECT_EQ(system->boundDevice->id, 9u);
    EXPECT_EQ(capture->deviceName(), "Built-in Microphone");
    // With inputFormat left as the fake's own, the description shows those values and says
    // "channel" in the singular.
    EXPECT_EQ(capture->inputFormatDescription(), "48000 Hz, 1 channel, planar, common=0");
}

TEST_F(MicrophoneCapture, WithoutAUsableDefaultTheFirstInputIsBoundAndWithoutInputsNothing) {
    // The system's default is not among the inputs (a monitor, say): never left to the system to pick.
    system->defaultID = 42;
    auto capture = makeCapture();
    // An empty selector behaves like none. It falls back past the unusable default to the first
    // listed input, 7.
    capture->start(std::string());
    ASSERT_TRUE(system->boundDevice);
    EXPECT_EQ(system->boundDevice->id, 7u);
    EXPECT_EQ(capture->deviceName(), "USB Audio CODEC");
    capture->stop();

    // Only monitors, which are no inputs: there is no microphone.
    system = std::make_shared<platform::FakeAudioSystem>();
    system->devices.clear();
    system->defaultID = 42;
    try {
        makeCapture()->start(std::nullopt);
        FAIL() << "started without an input";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.kind(), CaptureError::Kind::noInputFormat);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("No microphone found"));
    }
    // starts counts on the new fake; zero shows the failure comes before any stream is opened.
    EXPECT_EQ(system->starts, 0);
}

TEST_F(MicrophoneCapture, ACaptureThatEndsByItselfSaysWhy) {
    struct Case {
        AudioSystemError why;
        const char* text;
    };
    // Each system error kind maps to its own wording: inputGone to "unplugged" and noServer to
    // "sound server", while failed carries only the system's own text. All three must also include
    // that text.
    const std::vector<Case> cases = {
        {AudioSystemError(AudioSystemError::Kind::inputGone, "Entity killed", 13), "unplugged"},
        {AudioSystemError(AudioSystemError::Kind::noServer, "Connection terminated", 7), "sound server"},
        {AudioSystemError(AudioSystemError::Kind::failed, "Input/Output error", 11), "Input/Output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why.what());
        auto capture = makeCapture();
        std::vector<CaptureError> heard;
        capture->setOnEnded([&](const CaptureError& why) { heard.push_back(why); });
        capture->start(std::nullopt);
        EXPECT_FALSE(capture->ended());
        // end returns true when there was a running stream to end.
        ASSERT_TRUE(system->end(c.why));

        ASSERT_EQ(heard.size(), 1u);
        // Whatever the system error's kind, a capture that ends by itself reports Kind::ended.
        EXPECT_EQ(heard[0].kind(), CaptureError::Kind::ended);
        EXPECT_THAT(heard[0].what(), ::testing::HasSubstr(c.text));
        EXPECT_THAT(heard[0].what(), ::testing::HasSubstr(c.why.what()));
        ASSERT_TRUE(capture->ended());
        // ended() keeps the same error that the callback received.
        EXPECT_STREQ(capture->ended()->what(), heard[0].what());
        // Once the stream has ended, the fake has no stream to feed and deliver returns false.
        EXPECT_FALSE(system->deliver(std::vector<float>(960, 0.1f)));

        // Started again, it runs and has not ended.
        capture->stop();
        capture->start(std::nullopt);
        EXPECT_FALSE(capture->ended());
        EXPECT_TRUE(system->deliver(std::vector<float>(960, 0.1f)));
        capture->stop();
        // Neither stop nor the restart fires the callback again.
        EXPECT_EQ(heard.size(), 1u);
    }
}

TEST_F(MicrophoneCapture, StartFailuresThrowTheirCaptureErrorAndDeliverNothing) {
    using Kind = CaptureError::Kind;
    struct Case {
        const char* name;
        std::function<void(platform::FakeAudioSystem&)> arrange;
        std::optional<std::string> selector;
        Kind kind;
    };
    // Two routes lead to permissionDenied: allowed set to false, and a stream start refused with
    // accessDenied. A missing server and a failed start both map to engine.
    std::vector<Case> cases = {
        {"selector matches nothing", [](auto&) {}, "Studio Mic", Kind::deviceNotFound},
        {"binding refused", [](auto& s) { s.bindStatus = 5; }, "usb", Kind::selectDevice},
        {"no rate", [](auto& s) { s.inputFormat.sampleRate = 0; }, std::nullopt, Kind::noInputFormat},
        {"no channels", [](auto& s) { s.inputFormat.channels = 0; }, std::nullopt, Kind::noInputFormat},
        {"not allowed", [](auto& s) { s.allowed = false; }, std::nullopt, Kind::permissionDenied},
        {"server refuses the stream",
         [](auto& s) { s.startFailure = AudioSystemError(AudioSystemError::Kind::accessDenied, "Access denied", 1); },
         std::nullopt, Kind::permissionDenied},
        {"no sound server",
         [](auto& s) { s.failure = AudioSystemError(AudioSystemError::Kind::noServer, "Connection refused", 6); },
         std::nullopt, Kind::engine},
        {"stream fails",
         [](auto& s) { s.startFailure = AudioSystemError(AudioSystemError::Kind::failed, "Too large", 22); },
         std::nullopt, Kind::engine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case keeps one case's arrangement from leaking into the next;
        // device 7 is both the only input and the default.
        system = std::make_shared<platform::FakeAudioSystem>();
        system->devices = {{7, "alsa_input.usb", "USB Audio CODEC", 1}};
        system->defaultID = 7;
        c.arrange(*system);
        auto capture = makeCapture();
        try {
            capture->start(c.selector);
            ADD_FAILURE() << "start did not throw";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        // Whichever step fails, no stream is left running.
        EXPECT_FALSE(system->running());
    }
}

TEST_F(MicrophoneCapture, ErrorsCarryWhatTheUserNeedsToKnow) {
    try {
        makeCapture()->start("Studio Mic");
        FAIL();
    } catch (const CaptureError& e) {
        // detail carries the unmatched selector exactly as given.
        EXPECT_EQ(e.detail(), "Studio Mic");
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Studio Mic"));
    }
    // "usb" matches device 7 by name, so the failure comes from binding, and the binding status is
    // passed through.
    system->bindStatus = 5;
    try {
        makeCapture()->start("usb");
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.status(), 5);
    }
    // Binding is allowed again, so only the unreachable server makes this start fail.
    system->bindStatus = 0;
    system->failure = AudioSystemError(AudioSystemError::Kind::noServer, "Connection refused", 6);
    try {
        makeCapture()->start(std::nullopt);
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("sound server"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Connection refused"));
    }
}

TEST_F(MicrophoneCapture, NoFrameArrivesAfterStopAndStopIsRepeatable) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    system->deliver(std::vector<float>(960, 0.1f));
    capture->stop();
    // A second stop is harmless: the fake counts only one stop.
    capture->stop();
    EXPECT_FALSE(system->deliver(std::vector<float>(960, 0.1f)));
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(system->stops, 1);

    auto another = makeCapture();
    another->start(std::nullopt);
    another.reset();  // destroying a running capture stops it
    EXPECT_FALSE(system->running());
}

}  // namespace
}  // namespace tessavane
