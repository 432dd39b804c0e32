#pragma once

// Haptic playback through the sound server: a controller on a cable is a
// sound card whose sink carries the USB vendor and product in its properties
// and its place in sysfs. Each stream has its own connection, so its writes
// run on a thread of its own.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/haptic_output.h"

namespace tessavane::platform::pulse {

class PulseHapticOutput : public HapticOutputSystem {
public:
    // `server` as libpulse takes it; none means the user's usual server.
    // sysfsRoot resolves sinks that give a bus path instead of a sysfs path.
    explicit PulseHapticOutput(std::optional<std::string> server = std::nullopt,
                               std::filesystem::path sysfsRoot = "/sys",
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    std::vector<HapticSink> sinks() override;
    std::unique_ptr<HapticStream> open(const HapticSink& sink, int channels, HapticRenderer& renderer) override;

    // How much sound the stream asks the server to keep queued: small, since
    // the player's own ring already absorbs the network's jitter.
    static constexpr std::chrono::microseconds kTargetLatency{10000};

private:
    std::optional<std::string> server_;
    std::filesystem::path sysfsRoot_;
    std::chrono::milliseconds timeout_;
};

}  // namespace tessavane::platform::pulse
