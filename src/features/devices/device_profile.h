#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "features/devices/gamepad_state.h"
#include "platform/hid.h"

namespace tessavane {

// What the program knows about a controller model beyond forwarding its bytes.
struct DeviceProfile {
    enum class Kind { dualSense };
    struct FeatureReport {
        std::uint8_t id;
        std::size_t length;
    };
    using Parse = std::optional<GamepadState> (*)(ByteView report);

    Kind kind;
    std::string name;
    // Sent with the attach message, in this order.
    std::vector<FeatureReport> featureReports;
    Parse parse;

    static const DeviceProfile& dualSense();
    // The standard DualSense and the Edge; nothing for every other device.
    static std::optional<DeviceProfile> matching(std::int64_t vendorID, std::int64_t productID);
    static std::optional<DeviceProfile> matching(const HIDDevice& device) {
        return matching(device.vendorID(), device.productID());
    }
};

std::string_view rawValue(DeviceProfile::Kind kind);  // "dualSense"

}  // namespace tessavane
