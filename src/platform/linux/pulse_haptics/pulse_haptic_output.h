#pragma once

// Haptic playback through the sound server: a controller on a cable is a
// sound card whose sink carries the USB vendor and product in its properties
// and its place in sysfs. One connection serves every look-up and every
// stream, and is made again only once the server has dropped it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/haptic_output.h"

namespace tessavane::platform::pulse {

class PulseConnection;

class PulseHapticOutput : public HapticOutputSystem {
public:
    // `server` as libpulse takes it; none means the user's usual server.
    // sysfsRoot resolves sinks that give a bus path instead of a sysfs path.
    explicit PulseHapticOutput(std::optional<std::string> server = std::nullopt,
                               std::filesystem::path sysfsRoot = "/sys",
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    std::vector<HapticSink> sinks() override;
    std::unique_ptr<HapticStream> open(const HapticSink& sink, int channels, HapticRenderer& renderer) override;

    // Connections tried so far, made or not: what a sound server that is
    // slow or missing has cost.
    int connectionAttempts() const;

    // Times the server ran out of sound for one of this output's streams
    // before the stream's next write came: the machine was too busy to keep
    // it fed, and what came late was skipped.
    std::uint64_t lateWrites() const;

    // How much sound the stream asks the server to keep queued: small, since
    // the player's own ring already absorbs the network's jitter.
    static constexpr std::chrono::microseconds kTargetLatency{10000};

private:
    // The live connection, made now when there is none; throws HapticOutputError.
    std::shared_ptr<PulseConnection> connection();

    std::optional<std::string> server_;
    std::filesystem::path sysfsRoot_;
    std::chrono::milliseconds timeout_;
    // Held while a connection is made, so two callers never make two.
    mutable std::mutex connectionLock_;
    std::shared_ptr<PulseConnection> connection_;
    int connectionAttempts_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> lateWrites_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace tessavane::platform::pulse
