#pragma once

// The sound outputs a controller's haptic actuators are driven through: a
// controller on a cable shows up as a sound card whose last two channels are
// the actuators. The haptic player finds that card among the outputs and pulls
// 48000 Hz interleaved float frames into it from the output's own thread.
// Each platform has a backend under platform/<os>/; tests use a fake.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessavane::platform {

inline constexpr int kHapticSampleRate = 48000;

// One output of the sound system, with what it says about the USB device it belongs to.
struct HapticSink {
    std::string id;                   // the sound system's own name for it
    std::optional<std::string> name;  // for people
    int channels = 0;
    std::optional<int> vendorID;
    std::optional<int> productID;
    // Where its USB device sits, in the form of HIDProperties::usbDevicePath
    // ("/devices/pci0000:00/…/usb3/3-2"), so a sink and a HID interface of the
    // same controller can be paired.
    std::optional<std::string> usbDevicePath;

    friend bool operator==(const HapticSink&, const HapticSink&) = default;
};

// Fills frames × channels interleaved samples. Called on the output's thread,
// where a stall is heard: it must not block for long or allocate. A null
// buffer is possible and means there is nothing to fill.
class HapticRenderer {
public:
    virtual void render(float* interleaved, std::size_t frames, int channels) noexcept = 0;

protected:
    ~HapticRenderer() = default;
};

// A running output stream. Destroying it stops it; no render call is running
// or will start once the destructor has returned.
class HapticStream {
public:
    virtual ~HapticStream() = default;
    // The sound system dropped the stream (its server went away, the card was unplugged).
    virtual bool failed() const = 0;
};

class HapticOutputError : public std::runtime_error {
public:
    enum class Kind {
        noServer,  // nothing to talk to: no sound server runs for this user
        failed,    // a step failed; `step` and `code` say which and how
    };
    HapticOutputError(Kind kind, std::string step, int code, const std::string& detail)
        : std::runtime_error(detail), kind(kind), step(std::move(step)), code(code) {}

    Kind kind;
    std::string step;  // the operation that failed, such as "pa_stream_connect_playback"
    int code;          // the sound system's own error number
};

class HapticOutputSystem {
public:
    virtual ~HapticOutputSystem() = default;
    // Every output of the system, in its own order. Throws HapticOutputError.
    virtual std::vector<HapticSink> sinks() = 0;
    // Starts a stream of `channels` interleaved float channels at 48000 Hz
    // into `sink` that pulls from `renderer` until it is destroyed. The
    // renderer must outlive the stream. Throws HapticOutputError.
    virtual std::unique_ptr<HapticStream> open(const HapticSink& sink, int channels, HapticRenderer& renderer) = 0;
};

// The running system's haptic output (on Linux, the user's sound server).
std::shared_ptr<HapticOutputSystem> systemHapticOutput();

}  // namespace tessavane::platform
