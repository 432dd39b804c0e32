#pragma once

// Ties a sound card the sound server reports back to the USB device it
// belongs to, in the same form the HID backend records for a controller
// (HIDProperties::usbDevicePath), so the two halves of one controller meet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessavane::platform::pulse {

// From the card's sysfs path ("/devices/…/usb3/3-2/3-2:1.0/sound/card1") the
// USB device above its interface ("/devices/…/usb3/3-2"). Failing that, from
// its udev bus path ("pci-0000:00:14.0-usb-0:2:1.0"), the USB device at that
// port looked up in the sysfs tree at sysfsRoot. Nothing when neither says.
std::optional<std::string> usbDeviceOfSoundCard(const std::optional<std::string>& sysfsPath,
                                                const std::optional<std::string>& busPath,
                                                const std::filesystem::path& sysfsRoot);

// A USB vendor or product ID as sound servers write it: "054c" or "0x054c".
std::optional<int> parseUSBID(std::string_view text);

}  // namespace tessavane::platform::pulse
