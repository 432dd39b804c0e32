/*
 * Display helpers that HIDDevice offers on top of properties(): names and texts with fallbacks,
 * usage pairs, the input buffer size and the USB test. A backend only has to supply properties()
 * and hasUSBParent().
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/hid.h"

namespace tessavane {

std::string HIDDevice::displayName() const {
    const auto& p = properties();
    // An empty product string falls through just as a missing one does.
    if (p.product && !p.product->empty()) return *p.product;
    // A manufacturer M with product ID 0x1A2 gives "M 01A2".
    if (p.manufacturer && !p.manufacturer->empty()) return fmt::format("{} {:04X}", *p.manufacturer, productID());
    return fmt::format("HID {:04X}:{:04X}", vendorID(), productID());
}

std::string HIDDevice::manufacturerText() const { return properties().manufacturer.value_or("—"); }

std::string HIDDevice::transportText() const { return properties().transport.value_or("—"); }

std::vector<HIDUsagePair> HIDDevice::usagePairs() const {
    const auto& pairs = properties().usagePairs;
    if (pairs.empty()) return {HIDUsagePair{0, 0}};
    return pairs;
}

std::size_t HIDDevice::inputBufferSize() const {
    auto size = properties().maxInputReportSize.value_or(0);
    // An absent size counts as 0. Sizes 0 to 64 give 64, and 65 or more pass through unchanged, so
    // 20 gives 64 and 100 gives 100.
    return size >= 65 ? std::size_t(size) : 64;
}

bool HIDDevice::isUSB() const {
    auto transport = transportText();
    // The case-blind match needs exactly three characters, so "usb" passes and "USB3" fails.
    bool usb = transport.size() == 3 && std::equal(transport.begin(), transport.end(), "USB",
                                                   [](char a, char b) { return std::toupper((unsigned char)a) == b; });
    return usb && hasUSBParent();
}

}  // namespace tessavane
