#pragma once

// The sound system as the microphone needs it: the input devices, the default
// one, a record stream from a chosen input, and whether this process may record.
// The logic above it (frames, gain, peak, device choice) is written once against
// this interface; each platform has a backend under platform/<os>/.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessavane::platform {

struct AudioDevice {
    std::uint32_t id = 0;
    std::string uid;   // persistent; empty when the system gives none
    std::string name;  // "(unnamed)" when the system gives none
    int inputChannels = 0;

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// How samples are stored, in native byte order. `other` is a format the
// microphone path cannot read (24-bit packed, a-law, ...).
enum class SampleEncoding { float32, int16, int32, other };

struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool interleaved = true;
    SampleEncoding encoding = SampleEncoding::float32;
    // The sound system's own number for its sample format; only shown to people.
    int platformSampleType = 0;

    // Same sample layout: the label is left out, and one channel is the same
    // whether it is called interleaved or planar.
    friend bool operator==(const AudioFormat& a, const AudioFormat& b) {
        return a.sampleRate == b.sampleRate && a.channels == b.channels && a.encoding == b.encoding &&
               (a.channels == 1 || a.interleaved == b.interleaved);
    }
};

// One buffer as the sound system delivered it; valid only during the call.
// Interleaved: frames × channels samples. Planar: one run of `frames` samples
// per channel, one after the other.
struct AudioBuffer {
    const void* data = nullptr;
    std::size_t frames = 0;
    AudioFormat format;
};

using BufferHandler = std::function<void(const AudioBuffer&)>;

class AudioSystemError : public std::runtime_error {
public:
    enum class Kind {
        noServer,      // nothing to talk to: no sound server runs for this user
        accessDenied,  // the sound server refused this process
        inputGone,     // the input being recorded was removed or unplugged
        failed,        // anything else; the text is the sound system's
    };
    AudioSystemError(Kind kind, const std::string& detail, int code = 0)
        : std::runtime_error(detail), kind(kind), code(code) {}

    Kind kind;
    int code;  // the sound system's own error number
};

// Why recording ended by itself; called at most once, on the sound system's
// thread, and never once stop() has begun. It must not call stop().
using EndedHandler = std::function<void(const AudioSystemError&)>;

// One record input: bind a device, read its format, record. It records only
// from the device bound to it, never from whatever the system would pick, and
// never follows the system when the device goes away: it ends instead.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Makes `device` the one to record from: 0, or the sound system's status.
    // A monitor of an output is refused.
    virtual int bind(const AudioDevice& device) = 0;
    // The bound device's own format; a sample rate of 0 when nothing is bound
    // or it cannot be read.
    virtual AudioFormat format() = 0;
    // Starts recording the bound device at 48 000 Hz mono float32 (or the
    // closest the system can give; every buffer carries its format). Buffers
    // arrive on the sound system's capture thread. Throws AudioSystemError,
    // also when nothing is bound.
    virtual void start(BufferHandler onBuffer, EndedHandler onEnded) = 0;
    // Once it returns no buffer is delivered any more. Never call it from the
    // capture thread. Safe to call twice.
    virtual void stop() = 0;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Devices that can record, in the system's order; monitors of outputs are
    // not microphones and are left out. Throws AudioSystemError.
    virtual std::vector<AudioDevice> inputDevices() = 0;
    // The system's default input, by device ID; none when there is no default
    // or the default is a monitor. Throws AudioSystemError.
    virtual std::optional<std::uint32_t> defaultInputID() = 0;
    // Whether this process may record. Never throws: a sound system that
    // cannot be reached says yes here and fails clearly on start.
    virtual bool recordingAllowed() = 0;
    virtual std::unique_ptr<AudioInput> makeInput() = 0;
};

// The platform's sound system; defined by the backend linked in.
std::shared_ptr<AudioSystem> systemAudio();

}  // namespace tessavane::platform
