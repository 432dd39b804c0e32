#pragma once

#include "core/config/device_identity.h"
#include "platform/hid.h"

namespace tessavane {

// Vendor, product and serial of a HID interface; an empty serial is no serial.
inline DeviceIdentity identityOf(const HIDDevice& device) {
    return DeviceIdentity::make(int(device.vendorID()), int(device.productID()), device.serialNumber());
}

}  // namespace tessavane
