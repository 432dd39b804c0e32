/*
 * Encodes GamepadOutput and TriggerEffect into a 48-byte DualSense USB output report that starts
 * with ID 0x02. Each present part writes its bytes and sets its flag in byte 1 (motors, triggers)
 * or byte 2 (lights). Absent parts leave both their flag and their bytes at zero.
 * audioHapticsEnable builds a report whose only content besides the ID is one byte-2 flag.
 */
#include "features/devices/gamepad_output.h"

#include <algorithm>

namespace tessavane {
namespace {

constexpr std::size_t kOutputLength = 48;
constexpr std::size_t kTriggerLength = 11;
constexpr std::uint8_t kUSBOutputReport = 0x02;

// Byte 1 says which motor and trigger parts apply, byte 2 which lights.
constexpr std::uint8_t kRumble = 0x03, kRightTrigger = 0x04, kLeftTrigger = 0x08;
constexpr std::uint8_t kMicrophoneLED = 0x01, kLightbar = 0x04, kPlayerLEDs = 0x10;

}  // namespace

Bytes TriggerEffect::encoded() const {
    Bytes bytes(kTriggerLength, 0);
    bytes[0] = std::uint8_t(mode);
    // Parameters beyond ten are cut, and fewer leave zeros: three parameters fill bytes 1–3 and
    // leave bytes 4–10 at 0.
    std::copy_n(parameters.begin(), std::min<std::size_t>(parameters.size(), kTriggerLength - 1), bytes.begin() + 1);
    return bytes;
}

Bytes GamepadOutput::encoded() const {
    Bytes report(kOutputLength, 0);
    report[0] = kUSBOutputReport;
    // Setting either motor writes both motor bytes, with the unset one as 0.
    if (rumbleLeft || rumbleRight) {
        report[1] = kRumble;
        report[3] = rumbleRight.value_or(0);
        report[4] = rumbleLeft.value_or(0);
    }
    if (rightTrigger) {
        report[1] |= kRightTrigger;
        auto bytes = rightTrigger->encoded();
        // Each 11-byte trigger block lands at bytes 11–21 for the right trigger and 22–32 for the
        // left.
        std::copy(bytes.begin(), bytes.end(), report.begin() + 11);
    }
    if (leftTrigger) {
        report[1] |= kLeftTrigger;
        auto bytes = leftTrigger->encoded();
        std::copy(bytes.begin(), bytes.end(), report.begin() + 22);
    }
    if (microphoneLED) {
        report[2] |= kMicrophoneLED;
        report[9] = *microphoneLED ? 1 : 0;
    }
    if (playerLEDs) {
        report[2] |= kPlayerLEDs;
        // The brightness is sent only together with playerLEDs; on its own it is ignored.
        report[43] = ledBrightness;
        report[44] = *playerLEDs;
    }
    if (lightbar) {
        report[2] |= kLightbar;
        report[45] = lightbar->red;
        report[46] = lightbar->green;
        report[47] = lightbar->blue;
    }
    if (fadeOutLightbar) {
        // Writes fixed values into bytes 39 and 42 without setting any flag in byte 1 or 2.
        report[39] |= 0x02;
        report[42] = 0x02;
    }
    return report;
}

namespace DualSenseReport {
Bytes audioHapticsEnable() {
    Bytes report(kOutputLength, 0);
    report[0] = kUSBOutputReport;
    report[2] = 0x02;
    return report;
}
}  // namespace DualSenseReport

}  // namespace tessavane
