#pragma once

// The sound system over the PulseAudio client library (also served by PipeWire).
// Sources are the inputs: UID = the source's name, name = its description.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio.h"

namespace tessavane::platform::pulse {

class PulseConnection;

struct PulseOptions {
    std::optional<std::string> server;  // none: the user's usual server
    std::chrono::milliseconds timeout{5000};
};

class PulseAudioSystem : public AudioSystem {
public:
    explicit PulseAudioSystem(PulseOptions options = {});
    ~PulseAudioSystem() override;

    std::vector<AudioDevice> inputDevices() override;
    std::optional<std::uint32_t> defaultInputID() override;
    bool recordingAllowed() override;
    std::unique_ptr<AudioInput> makeInput() override;

private:
    // The live connection, made again when the server went away.
    std::shared_ptr<PulseConnection> connection();

    PulseOptions options_;
    std::mutex mutex_;
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace tessavane::platform::pulse
