/*
 * Knows one controller model. matching returns a copy of the DualSense profile for either of the
 * two product IDs under the Sony vendor ID, and nothing otherwise.
 */
#include "features/devices/device_profile.h"

namespace tessavane {

namespace {
constexpr std::int64_t kSony = 0x054C;
constexpr std::int64_t kDualSense = 0x0CE6;
constexpr std::int64_t kDualSenseEdge = 0x0DF2;
}  // namespace

const DeviceProfile& DeviceProfile::dualSense() {
    // Firmware, MAC addresses, gyro calibration.
    static const DeviceProfile profile{Kind::dualSense, "DualSense", {{0x20, 64}, {0x09, 20}, {0x05, 41}},
                                       &GamepadState::parse};
    // Built once on the first call and returned by reference; matching copies it into its
    // optional.
    return profile;
}

std::optional<DeviceProfile> DeviceProfile::matching(std::int64_t vendorID, std::int64_t productID) {
    if (vendorID == kSony && (productID == kDualSense || productID == kDualSenseEdge)) return dualSense();
    return std::nullopt;
}

std::string_view rawValue(DeviceProfile::Kind kind) {
    switch (kind) {
        case DeviceProfile::Kind::dualSense: return "dualSense";
    }
    // Reached only for a value outside the enum.
    return "dualSense";
}

}  // namespace tessavane
