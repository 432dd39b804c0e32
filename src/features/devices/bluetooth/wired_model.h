#pragma once

// The Sony controllers that can be forwarded from a Bluetooth connection as
// if they were on a cable: for each model, what the PC must see of it on USB
// (its descriptors and vendor/product IDs) and how its Bluetooth reports
// relate to its USB ones.
//
// The PC only knows USB controllers, so a wireless controller is presented
// as the same model plugged in: the same IDs, the USB report descriptor and
// the USB report layouts. Only the HID function is described: a wireless
// controller has no USB sound card, so the configuration carries no audio
// interfaces and the HID interface is the only one (number 0).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace tessavane::bluetooth {

// Models of one family share their report layouts.
enum class Family { dualSense, dualShock4 };

// A feature report the PC may ask for, as it is read over Bluetooth and as
// it is handed over in its USB form.
struct FeatureMapping {
    std::uint8_t usbID = 0;
    std::size_t usbLength = 0;
    std::uint8_t bluetoothID = 0;
    std::size_t bluetoothLength = 0;
};

struct WiredModel {
    std::string_view name;
    Family family;
    std::uint16_t vendorID;
    std::uint16_t productID;

    // The known model with these IDs; nothing for every other device.
    static const WiredModel* find(std::int64_t vendorID, std::int64_t productID);

    Bytes deviceDescriptor() const;         // 18 bytes, as the controller sends it on USB
    Bytes configurationDescriptor() const;  // configuration 1: the HID interface and its two endpoints
    const Bytes& reportDescriptor() const;  // the USB report descriptor of the family

    // Report IDs and lengths on USB, report ID byte included.
    std::uint8_t usbInputID() const;
    std::size_t usbInputLength() const;
    std::uint8_t usbOutputID() const;
    std::size_t usbOutputLength() const;

    // The feature reports whose USB form can be produced from a Bluetooth read.
    const std::vector<FeatureMapping>& featureReports() const;
    std::optional<FeatureMapping> feature(std::uint8_t usbID) const;
    // Reading it tells the controller to send its full input report instead
    // of the short one it starts with on Bluetooth.
    FeatureMapping fullReportSwitch() const;
};

}  // namespace tessavane::bluetooth
