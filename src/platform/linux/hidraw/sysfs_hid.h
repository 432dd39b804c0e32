#pragma once

// Reads one hidraw node's HID interface from sysfs: the hid device above the
// node, and for USB the interface and device above that. Takes any sysfs
// tree, so it works on a copy as well as on /sys.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/hid.h"

namespace tessavane {

struct SysfsHIDInterface {
    HIDProperties properties;
    std::uint64_t registryID = 0;
    std::filesystem::path node;  // the device node to open
    std::filesystem::path hidDevice;
    std::optional<std::filesystem::path> usbDevice;
};

// Bus types of the kernel's HID_ID.
inline constexpr unsigned kBusUSB = 0x03;
inline constexpr unsigned kBusBluetooth = 0x05;

// hidrawPath is the node's sysfs entry (class/hidraw/hidrawN or what it
// links to); node is the device node to open. Nothing when the entry holds no
// HID device.
std::optional<SysfsHIDInterface> readSysfsHID(const std::filesystem::path& sysfsRoot,
                                              const std::filesystem::path& hidrawPath,
                                              const std::filesystem::path& node);

// The device descriptor and configuration 0 from a USB device's `descriptors` file.
USBDescriptors readUSBDescriptorsFile(const std::optional<std::filesystem::path>& usbDevice);

// Bus number in the top byte, then one nibble per port of the port path
// ("1.4" on bus 2 gives 0x02140000); a hash where ports do not fit a nibble.
std::int64_t usbLocationID(unsigned busNumber, const std::string& portPath);

}  // namespace tessavane
