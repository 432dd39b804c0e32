#pragma once

// The udev rule that gives the person at the computer access to one
// controller's hidraw nodes, and where it goes: what a refused open or write
// tells them to do.

#include <cstdint>
#include <string>

namespace tessavane {

// The folder the rule file goes into and the file's name there.
inline constexpr const char* kUdevRulesFolder = "/etc/udev/rules.d";

// KERNEL=="hidraw*", ATTRS{idVendor}=="054c", ATTRS{idProduct}=="0ce6", TAG+="uaccess"
// for a USB device; a device on another bus has no USB attributes above its
// node and is matched by the vendor and product in the HID device's name.
std::string udevRuleLine(std::int64_t vendorID, std::int64_t productID, bool usb);
// "/etc/udev/rules.d/70-tessavane-054c-0ce6.rules": one file per device, so
// adding one never edits another. 70 runs it before the seat rules that turn
// the uaccess tag into access.
std::string udevRulePath(std::int64_t vendorID, std::int64_t productID);

}  // namespace tessavane
