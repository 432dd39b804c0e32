#include "features/devices/device_eligibility.h"

namespace tessavane {

DeviceEligibility DeviceEligibility::of(const HIDDevice& device) {
    if (device.isBuiltIn()) return builtIn;
    return device.isUSB() ? eligible : notUSB;
}

}  // namespace tessavane
