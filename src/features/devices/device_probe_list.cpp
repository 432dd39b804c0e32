/*
 * Builds the `devices list` text. Devices that are not built in are taken in their wired form and
 * cut to one per location. Each one is then printed as up to five lines: category, eligibility,
 * profile, IDs and report sizes. The hex and ASCII helpers here are shared with the other
 * diagnostics.
 */
#include <fmt/format.h>

#include <set>

#include "features/devices/bluetooth/wired_form.h"
#include "features/devices/device_category.h"
#include "features/devices/device_eligibility.h"
#include "features/devices/device_probe.h"
#include "features/devices/device_profile.h"
#include "features/devices/device_texts.h"
#include "features/devices/hid_identity.h"

namespace tessavane::DeviceProbe {

std::vector<std::shared_ptr<HIDDevice>> physical(const std::vector<std::shared_ptr<HIDDevice>>& devices) {
    std::vector<std::shared_ptr<HIDDevice>> result;
    // Holds the location IDs already taken. insert reports false for a repeat, so a later device
    // at a taken location is dropped and the first one in input order stays.
    std::set<std::int64_t> seen;
    for (const auto& device : devices)
        if (seen.insert(device->locationID()).second) result.push_back(device);
    return result;
}

std::string preview(ByteView bytes, std::size_t limit) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        if (i) text += ' ';
        text += fmt::format("{:02X}", bytes[i]);
    }
    // Marks a cut: three bytes with limit 2 give "[01 02 …]", and an empty view gives "[]".
    text += bytes.size() > limit ? " …]" : "]";
    return text;
}

std::string ascii(ByteView bytes) {
    std::string text;
    // Bytes outside 0x20–0x7E become spaces, so a padded field such as "AB" followed by zero bytes
    // ends as "AB" after trimming.
    for (auto b : bytes) text += b >= 0x20 && b <= 0x7E ? char(b) : ' ';
    auto first = text.find_first_not_of(" \t\r\n");
    // Nothing printable at all gives an empty string.
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void list(HIDPlatform& platform, const Log& log) {
    std::vector<std::shared_ptr<HIDDevice>> candidates;
    // A controller on Bluetooth is listed as the PC will see it.
    for (auto& device : platform.findAll())
        if (!device->isBuiltIn()) candidates.push_back(bluetooth::wiredForm(std::move(device)));
    // Deduplication runs on the wired forms, so their location IDs decide which entries merge.
    auto devices = physical(candidates);
    if (devices.empty()) {
        log("No HID devices found");
        return;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = *devices[i];
        const auto& p = d.properties();
        auto category = DeviceCategory::of(d.usagePairs());
        auto eligibility = DeviceEligibility::of(d);
        auto profile = DeviceProfile::matching(d);

        auto first = fmt::format("{}  {}  {}", i, d.displayName(), d.transportText());
        if (auto why = ineligibilityText(eligibility)) first += "   [" + *why + "]";
        log(first);
        auto second = fmt::format("   {}  {}", identityOf(d).description(), categoryText(category));
        if (profile) second += " · profile " + profile->name;
        log(second);
        log(fmt::format("   VID/PID 0x{:04X}/0x{:04X}  version 0x{:04X}  locationID 0x{:x}", d.vendorID(),
                        d.productID(), d.versionNumber(), d.locationID()));
        log(fmt::format("   reports: input {}, output {}, feature {}  descriptor {} bytes",
                        p.maxInputReportSize.value_or(0), p.maxOutputReportSize.value_or(0),
                        p.maxFeatureReportSize.value_or(0), p.reportDescriptor ? p.reportDescriptor->size() : 0));
        // Only an eligible device can be forwarded, so only it can act on both computers at once.
        if (eligibility == DeviceEligibility::eligible)
            if (auto warning = doubleInputWarning(category)) log("   NOTE: " + *warning);
    }
}

}  // namespace tessavane::DeviceProbe
