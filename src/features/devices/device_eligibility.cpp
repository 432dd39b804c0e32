#include "features/devices/device_eligibility.h"

#include "features/devices/bluetooth/wired_form.h"

namespace tessavane {

DeviceEligibility DeviceEligibility::of(const HIDDevice& device) {
    if (device.isBuiltIn()) return builtIn;
    if (device.isUSB()) return eligible;
    // The PC sees such a controller in its wired form, descriptors and reports translated.
    return bluetooth::wirelessModel(device) ? eligible : notUSB;
}

}  // namespace tessavane
