#pragma once

// What the bridge needs of a controller's haptic player. The real one plays
// into the controller's sound card; tests put a recording one in its place.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/wire/haptics.h"
#include "features/devices/haptics/haptic_player.h"
#include "platform/haptic_output.h"
#include "platform/hid.h"

namespace tessavane {

class DeviceHaptics {
public:
    using Clock = std::chrono::steady_clock;
    using Status = HapticPlayer::Status;

    virtual ~DeviceHaptics() = default;
    // True when this block started the output.
    virtual bool play(const Wire::Haptics::Block& block) = 0;
    virtual void stop() = 0;
    virtual Status status() const = 0;
    virtual bool isPlaying() const = 0;
    virtual std::optional<Clock::time_point> lastBlockAt() const = 0;
};

// Makes the player of one attached device, from its vendor, product and place.
using DeviceHapticsFactory = std::function<std::shared_ptr<DeviceHaptics>(const HIDDevice& device)>;

// Players on the given sound outputs; with none, players that find no sound card.
DeviceHapticsFactory hapticPlayerFactory(std::shared_ptr<platform::HapticOutputSystem> audio);

}  // namespace tessavane
