#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tessavane {

// The identity of a USB device. Its selector text ("054C:0CE6", or
// "054C:0CE6:SERIAL") is how the configuration keeps chosen devices and how
// the command line and the interface name one.
struct DeviceIdentity {
    int vendorID = 0;
    int productID = 0;
    std::optional<std::string> serial;  // absent when the device reports none or an empty one

    // An empty serial becomes an absent one, so two reads of the same device compare equal.
    static DeviceIdentity make(int vendorID, int productID, std::optional<std::string> serial);

    // Nothing when the text is not a selector.
    static std::optional<DeviceIdentity> parse(std::string_view selector);

    std::string description() const;

    // Whether this chosen identity names the device. One without a serial names
    // every device of its model: "054C:0CE6", which --forward and --gamepad
    // write, must find a DualSense that reports a serial.
    bool selects(const DeviceIdentity& device) const;

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
    friend std::strong_ordering operator<=>(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// Whether any chosen identity names the device.
bool isChosen(const std::set<DeviceIdentity>& selection, const DeviceIdentity& device);

// Coded form: {"vendorID": .., "productID": .., "serial": ..}, "serial" only when present.
void to_json(nlohmann::json& json, const DeviceIdentity& identity);
void from_json(const nlohmann::json& json, DeviceIdentity& identity);

}  // namespace tessavane

template <>
struct std::hash<tessavane::DeviceIdentity> {
    std::size_t operator()(const tessavane::DeviceIdentity& identity) const noexcept;
};
