#pragma once

// The chosen microphone as a steady stream of 20 ms frames: 960 mono float
// samples at 48 000 Hz, each with its peak, handed to `onFrame` on the sound
// system's capture thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "features/microphone/capture_error.h"
#include "features/microphone/sample_converter.h"
#include "platform/audio.h"

namespace tessavane {

class AudioCapture {
public:
    static constexpr std::size_t frameSamples = 960;
    static constexpr double sampleRate = 48000;

    // Called once per frame on the capture thread with a view of 960 samples
    // (valid only during the call) and their peak. Must not block, and must
    // not stop the capture.
    using FrameHandler = std::function<void(const float* samples, float peak)>;
    // Called once when a running capture ends by itself (the microphone was
    // unplugged, the sound server went away), on the sound system's thread.
    // Must not block, and must not stop the capture.
    using EndedHandler = std::function<void(const CaptureError& why)>;

    // On the platform's sound system.
    AudioCapture(float gain, FrameHandler onFrame);
    AudioCapture(std::shared_ptr<platform::AudioSystem> system, float gain, FrameHandler onFrame);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // True when this process may record; prints why when it may not.
    static bool requestPermission(platform::AudioSystem& system);

    // Set before start().
    void setOnEnded(EndedHandler onEnded) { onEnded_ = std::move(onEnded); }

    // Chooses the device (by UID, else by part of its name; none or empty: the
    // system default, else the first input), binds it and starts recording.
    // Monitors of outputs are never chosen; with no input at all it throws
    // noInputFormat. Throws CaptureError before any frame is delivered.
    void start(const std::optional<std::string>& deviceSelector);
    // Stops recording; no frame is delivered once it returns. Safe to repeat.
    void stop();

    std::string deviceName() const;              // "(default)" until a device is bound
    std::string inputFormatDescription() const;  // "(unknown)" until start
    // Why the last start's capture ended by itself; nothing while it runs.
    std::optional<CaptureError> ended() const;
    // Applies to the samples processed after the change, on a running capture too.
    float gain() const { return gain_.load(std::memory_order_relaxed); }
    void setGain(float gain) { gain_.store(gain, std::memory_order_relaxed); }

    // One buffer from the sound system, on its capture thread.
    void handleBuffer(const platform::AudioBuffer& buffer);

    // Largest absolute value, 0 for silence; NaN is passed over, infinity wins.
    static float peakOf(const float* samples, std::size_t count);
    // "48 000 Hz, 2 channels, interleaved, common=5"
    static std::string describe(const platform::AudioFormat& format);

private:
    void handleEnd(const platform::AudioSystemError& why);

    std::shared_ptr<platform::AudioSystem> system_;
    std::unique_ptr<platform::AudioInput> input_;
    std::atomic<float> gain_;
    FrameHandler onFrame_;
    EndedHandler onEnded_;

    mutable std::mutex textMutex_;
    std::string deviceName_ = "(default)";
    std::string inputFormatDescription_ = "(unknown)";
    std::optional<CaptureError> ended_;

    // Capture thread only, once recording.
    std::optional<platform::AudioFormat> converterInputFormat_;
    std::optional<SampleConverter> converter_;
    std::vector<float> converted_;
    std::vector<float> pending_;
};

}  // namespace tessavane
