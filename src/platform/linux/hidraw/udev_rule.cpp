/*
 * Builds the udev rule line and the rule file's path for one vendor and product, with each ID
 * printed as four hex digits.
 */
#include "platform/linux/hidraw/udev_rule.h"

#include <fmt/format.h>

namespace tessavane {

std::string udevRuleLine(std::int64_t vendorID, std::int64_t productID, bool usb) {
    // Only the low 16 bits are kept, so a negative or wider ID still prints as exactly four
    // digits.
    const unsigned vendor = unsigned(vendorID) & 0xFFFF;
    const unsigned product = unsigned(productID) & 0xFFFF;
    if (usb)
        return fmt::format(R"(KERNEL=="hidraw*", ATTRS{{idVendor}}=="{:04x}", ATTRS{{idProduct}}=="{:04x}", TAG+="uaccess")",
                           vendor, product);
    return fmt::format(R"(KERNEL=="hidraw*", KERNELS=="*{:04X}:{:04X}*", TAG+="uaccess")", vendor, product);
}

std::string udevRulePath(std::int64_t vendorID, std::int64_t productID) {
    return fmt::format("{}/70-tessavane-{:04x}-{:04x}.rules", kUdevRulesFolder, unsigned(vendorID) & 0xFFFF,
                       unsigned(productID) & 0xFFFF);
}

}  // namespace tessavane
