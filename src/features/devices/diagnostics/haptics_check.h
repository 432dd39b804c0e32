#pragma once

// `devices haptics`: plays generated haptic blocks into a controller's
// actuators and checks with its gyroscope that they moved.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/devices/diagnostics/device_diagnostics.h"
#include "features/devices/diagnostics/input_stats.h"
#include "platform/haptic_output.h"

namespace tessavane {
class HapticPlayer;
}

namespace tessavane::DeviceProbe {

class Reading;

void haptics(HIDPlatform& platform, std::shared_ptr<platform::HapticOutputSystem> audio, double seconds,
             const std::optional<std::string>& selector, const Log& log, Pace& pace);

struct FeedResult {
    std::uint32_t blocks = 0;
    std::uint32_t dropped = 0;
};

// Plays a sine as 5 ms blocks through the wire format, paced in real time,
// leaving out every dropEvery-th block (0 for none) but never the last.
FeedResult feed(HapticPlayer& player, double seconds, double frequency, double amplitude, Reading& reading,
                std::uint32_t dropEvery, Pace& pace);

}  // namespace tessavane::DeviceProbe
