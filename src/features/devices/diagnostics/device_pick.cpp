/*
 * Chooses the device a diagnostic works on, and holds the real-time sleep of Pace. Candidates are
 * the devices that are not built in, in their wired form, searched USB first. A selector matches
 * first as a VID:PID identity, then as a case-insensitive part of the name or manufacturer.
 */
#include <unicode/unistr.h>

#include <thread>

#include "core/config/device_identity.h"
#include "features/devices/bluetooth/wired_form.h"
#include "features/devices/device_profile.h"
#include "features/devices/diagnostics/device_diagnostics.h"

namespace tessavane::DeviceProbe {
namespace {

icu::UnicodeString folded(const std::string& text) {
    auto s = icu::UnicodeString::fromUTF8(text);
    // Case folding on both sides lets "dualsense" find "DualSense".
    s.foldCase();
    return s;
}

bool containsIgnoringCase(const std::string& text, const icu::UnicodeString& part) {
    return folded(text).indexOf(part) >= 0;
}

}  // namespace

void Pace::sleep(double seconds) {
    // Zero or negative durations return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::shared_ptr<HIDDevice> pick(HIDPlatform& platform, const std::optional<std::string>& selector) {
    std::vector<std::shared_ptr<HIDDevice>> all;
    std::vector<std::shared_ptr<HIDDevice>> usb;
    for (auto& device : platform.findAll()) {
        if (device->isBuiltIn()) continue;
        // A controller on Bluetooth is examined as the PC will see it: its reports translated.
        device = bluetooth::wiredForm(std::move(device));
        if (device->isUSB()) usb.push_back(device);
        all.push_back(std::move(device));
    }
    // USB devices first, then the others in their order.
    std::vector<std::shared_ptr<HIDDevice>> searchOrder = usb;
    for (const auto& device : all)
        if (!device->isUSB()) searchOrder.push_back(device);

    if (selector && !selector->empty()) {
        // A selector that parses as an identity but matches nothing still gets the name search
        // below.
        if (auto identity = DeviceIdentity::parse(*selector)) {
            for (const auto& device : searchOrder)
                if (device->vendorID() == identity->vendorID && device->productID() == identity->productID)
                    return device;
        }
        const auto part = folded(*selector);
        for (const auto& device : searchOrder)
            if (containsIgnoringCase(device->displayName(), part) ||
                containsIgnoringCase(device->manufacturerText(), part))
                return device;
        // A selector that matches nothing gives null rather than a default device.
        return nullptr;
    }
    for (const auto& device : usb)
        if (DeviceProfile::matching(*device)) return device;
    if (!usb.empty()) return usb.front();
    // all holds the USB devices too, so this branch is reached only when none is USB.
    if (!all.empty()) return all.front();
    return nullptr;
}

}  // namespace tessavane::DeviceProbe
