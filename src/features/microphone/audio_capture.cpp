/*
 * Records from a chosen input device and cuts the samples into frames of frameSamples, handing
 * each one to the frame handler together with its peak. start() checks permission, picks and binds
 * a device, and starts delivery; the input then reports through handleBuffer() and handleEnd().
 * handleBuffer converts any format other than kTargetFormat, applies the gain, and keeps the
 * remainder in pending_ between buffers. The device name, the format text and the end reason are
 * read and written only under textMutex_.
 */
#include "features/microphone/audio_capture.h"

#include <cmath>
#include <cstdio>

#include "features/microphone/audio_devices.h"
#include "features/microphone/capture_error.h"
#include "text/l.h"

namespace tessavane {
namespace {

// One channel of 32-bit floats at sampleRate; buffers already in exactly this format skip
// conversion.
const platform::AudioFormat kTargetFormat{AudioCapture::sampleRate, 1, false, platform::SampleEncoding::float32, 0};

// The number a denied request reports; the same in every backend, so the
// line reads the same wherever it comes from.
constexpr int kStatusDenied = 2;

}  // namespace

AudioCapture::AudioCapture(float gain, FrameHandler onFrame)
    : AudioCapture(platform::systemAudio(), gain, std::move(onFrame)) {}

AudioCapture::AudioCapture(std::shared_ptr<platform::AudioSystem> system, float gain, FrameHandler onFrame)
    : system_(std::move(system)), gain_(gain), onFrame_(std::move(onFrame)) {
    // Room for four frames is reserved up front, so appending in handleBuffer seldom reallocates.
    pending_.reserve(4 * frameSamples);
}

// stop() ends delivery before the members that the callbacks use are destroyed.
AudioCapture::~AudioCapture() { stop(); }

bool AudioCapture::requestPermission(platform::AudioSystem& system) {
    if (system.recordingAllowed()) return true;
    std::printf("tessavane: microphone access denied (status %d)\n", kStatusDenied);
    std::fflush(stdout);
    return false;
}

void AudioCapture::start(const std::optional<std::string>& deviceSelector) {
    // A second start while running does nothing, whatever the selector says.
    if (input_) return;
    if (!requestPermission(*system_)) throw CaptureError::permissionDenied();
    try {
        auto devices = system_->inputDevices();
        std::optional<platform::AudioDevice> chosen;
        // An empty selector is treated the same as no selector.
        if (deviceSelector && !deviceSelector->empty()) {
            chosen = AudioDevices::match(devices, *deviceSelector);
            if (!chosen) throw CaptureError::deviceNotFound(*deviceSelector);
        } else {
            chosen = AudioDevices::defaultIn(devices, system_->defaultInputID());
            // The system's own pick may be a monitor, which records what the computer plays:
            // without a default among the inputs the first input is taken, and with no input
            // nothing is recorded at all.
            if (!chosen && !devices.empty()) chosen = devices.front();
            if (!chosen) throw CaptureError::noInputFormat();
        }

        auto input = system_->makeInput();
        {
            std::lock_guard guard(textMutex_);
            deviceName_ = chosen->name;
            // A fresh run clears the end reason left by the one before.
            ended_.reset();
        }
        if (int status = input->bind(*chosen); status != 0) {
            std::printf("tessavane: could not bind the input device, OSStatus %d\n", status);
            std::fflush(stdout);
            throw CaptureError::selectDevice(status);
        }

        auto format = input->format();
        // The negated test also rejects a NaN sample rate.
        if (!(format.sampleRate > 0) || format.channels == 0) throw CaptureError::noInputFormat();
        {
            std::lock_guard guard(textMutex_);
            inputFormatDescription_ = describe(format);
        }

        // stop() ends all delivery before the input goes, so `this` outlives every call.
        input->start([this](const platform::AudioBuffer& buffer) { handleBuffer(buffer); },
                     [this](const platform::AudioSystemError& why) { handleEnd(why); });
        // input_ is set only after delivery has started, so a throw at any step above leaves the
        // capture stopped, and a later start() tries again.
        input_ = std::move(input);
    } catch (const platform::AudioSystemError& e) {
        throw CaptureError::from(e);
    }
}

void AudioCapture::stop() {
    if (!input_) return;
    // Delivery is stopped before the input is destroyed.
    input_->stop();
    input_.reset();
}

void AudioCapture::handleEnd(const platform::AudioSystemError& why) {
    auto error = CaptureError::ended(why);
    {
        std::lock_guard guard(textMutex_);
        ended_ = error;
    }
    // The handler runs after the lock is released, so it may call ended() or the other getters.
    if (onEnded_) onEnded_(error);
}

std::optional<CaptureError> AudioCapture::ended() const {
    std::lock_guard guard(textMutex_);
    return ended_;
}

std::string AudioCapture::deviceName() const {
    std::lock_guard guard(textMutex_);
    return deviceName_;
}

std::string AudioCapture::inputFormatDescription() const {
    std::lock_guard guard(textMutex_);
    return inputFormatDescription_;
}

void AudioCapture::handleBuffer(const platform::AudioBuffer& buffer) {
    if (buffer.frames == 0 || !buffer.data) return;

    // The first buffer, or any buffer in a new format, gets a fresh converter.
    if (!converterInputFormat_ || !(buffer.format == *converterInputFormat_)) {
        // Samples of the old format would not line up with the new ones.
        converterInputFormat_ = buffer.format;
        converter_.emplace(buffer.format);
        pending_.clear();
    }
    const float* samples;
    std::size_t count;
    if (buffer.format == kTargetFormat) {
        samples = static_cast<const float*>(buffer.data);
        // The target format has one channel, so the frame count equals the sample count.
        count = buffer.frames;
    } else {
        // A buffer the converter cannot handle is dropped.
        if (!converter_->convert(buffer, converted_)) return;
        samples = converted_.data();
        count = converted_.size();
    }

    const float gain = this->gain();
    // A gain of exactly 1 copies the samples without multiplying.
    if (gain == 1.0f) {
        pending_.insert(pending_.end(), samples, samples + count);
    } else {
        for (std::size_t i = 0; i < count; ++i) pending_.push_back(samples[i] * gain);
    }

    std::size_t offset = 0;
    // With, say, frames of 480 samples and 1100 samples pending, two frames go out and 140 samples
    // stay for the next buffer.
    while (pending_.size() - offset >= frameSamples) {
        const float* frame = pending_.data() + offset;
        if (onFrame_) onFrame_(frame, peakOf(frame, frameSamples));
        offset += frameSamples;
    }
    // Once per buffer, not per frame: the remainder moves to the front.
    if (offset > 0) pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

float AudioCapture::peakOf(const float* samples, std::size_t count) {
    // An empty run gives 0.
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        float magnitude = std::fabs(samples[i]);
        if (magnitude > peak) peak = magnitude;  // false for NaN, so NaN never wins
    }
    return peak;
}

std::string AudioCapture::describe(const platform::AudioFormat& format) {
    // The sample rate is truncated to whole hertz, so 44100.5 shows as 44100, and
    // platformSampleType is printed as a number.
    return L::hertz(static_cast<std::int64_t>(format.sampleRate)) + ", " +
           L::plural("channels", static_cast<long long>(format.channels)) + ", " +
           (format.interleaved ? "interleaved" : "planar") + ", common=" + std::to_string(format.platformSampleType);
}

}  // namespace tessavane
