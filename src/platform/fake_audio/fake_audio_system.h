#pragma once

// A sound system for tests: devices, the default, refusals and failures are
// set by the test, and buffers reach the running input when the test says so,
// on the test's own thread standing in for the capture thread.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio.h"

namespace tessavane::platform {

class FakeAudioSystem : public AudioSystem, public std::enable_shared_from_this<FakeAudioSystem> {
public:
    // Set by the test; one microphone, the default, unless it says otherwise.
    // While another thread may be capturing, change them through change().
    std::vector<AudioDevice> devices{{1, "fake_mic", "Fake Microphone", 1}};
    std::optional<std::uint32_t> defaultID = 1;
    bool allowed = true;
    std::optional<AudioSystemError> failure;       // thrown by inputDevices() and defaultInputID()
    std::optional<AudioSystemError> startFailure;  // thrown by an input's start()
    int bindStatus = 0;
    AudioFormat inputFormat{48000, 1, false, SampleEncoding::float32, 0};
    // Runs inside an input's start(), after it is running: deliver buffers here
    // to have them arrive before start() returns.
    std::function<void(FakeAudioSystem&)> onStart;

    // What the inputs saw.
    std::optional<AudioDevice> boundDevice;
    int starts = 0;
    int stops = 0;
    std::vector<std::chrono::steady_clock::time_point> listedAt;  // each inputDevices() call

    // Runs `edit` under the lock every method takes.
    void change(const std::function<void(FakeAudioSystem&)>& edit);

    std::vector<AudioDevice> inputDevices() override;
    std::optional<std::uint32_t> defaultInputID() override;
    bool recordingAllowed() override;
    std::unique_ptr<AudioInput> makeInput() override;

    bool running() const;
    // Ends the running input by itself, as an unplugged microphone or a
    // stopped sound server would: no more buffers, and its ended handler is
    // called on this thread. False when none runs.
    bool end(const AudioSystemError& why);
    // Hands a buffer to the running input; false when none runs.
    bool deliver(const AudioBuffer& buffer);
    // Mono float samples at 48 000 Hz, as a record stream gives them.
    bool deliver(const std::vector<float>& samples);

private:
    friend class FakeAudioInput;
    mutable std::recursive_mutex mutex_;
    BufferHandler handler_;
    EndedHandler onEnded_;
};

}  // namespace tessavane::platform
