/*
 * Hands every caller one shared PulseHapticOutput, made on first call with the default server,
 * sysfs root and timeout.
 */
#include "platform/haptic_output.h"
#include "platform/linux/pulse_haptics/pulse_haptic_output.h"

namespace tessavane::platform {

std::shared_ptr<HapticOutputSystem> systemHapticOutput() {
    static const auto system = std::make_shared<pulse::PulseHapticOutput>();
    return system;
}

}  // namespace tessavane::platform
