#pragma once

#include "platform/hid.h"

namespace tessavane {

// Whether a device may be forwarded: the PC rebuilds it from its USB
// descriptors, so only USB devices outside the computer qualify, and the
// controllers on Bluetooth whose USB form the program carries.
struct DeviceEligibility {
    enum Value { eligible, builtIn, notUSB };
    Value value = eligible;

    constexpr DeviceEligibility(Value v = eligible) : value(v) {}
    constexpr operator Value() const { return value; }

    static DeviceEligibility of(const HIDDevice& device);
};

}  // namespace tessavane
