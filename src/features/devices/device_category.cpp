/*
 * Sorts a HID device into gamepad, keyboard, pointer or other from its usage pairs, and converts
 * categories to and from their string names.
 */
#include "features/devices/device_category.h"

#include <algorithm>

namespace tessavane {

namespace {
constexpr int kGenericDesktop = 1;
}

DeviceCategory DeviceCategory::of(const std::vector<HIDUsagePair>& usagePairs) {
    auto any = [&](std::initializer_list<int> usages) {
        return std::any_of(usagePairs.begin(), usagePairs.end(), [&](const HIDUsagePair& pair) {
            return pair.page == kGenericDesktop && std::find(usages.begin(), usages.end(), pair.usage) != usages.end();
        });
    };
    // The order sets priority: a device reporting both keyboard and game pad usages on the Generic
    // Desktop page counts as a keyboard, and usages on any other page are never matched.
    if (any({6, 7})) return keyboard;    // keyboard, keypad
    if (any({2, 1})) return pointer;     // mouse, pointer
    if (any({4, 5, 8})) return gamepad;  // joystick, game pad, multi-axis controller
    return other;
}

std::optional<DeviceCategory> DeviceCategory::fromRawValue(std::string_view raw) {
    for (auto value : {gamepad, keyboard, pointer, other})
        if (DeviceCategory(value).rawValue() == raw) return DeviceCategory(value);
    return std::nullopt;
}

std::string_view DeviceCategory::rawValue() const {
    switch (value) {
        case gamepad: return "gamepad";
        case keyboard: return "keyboard";
        case pointer: return "pointer";
        case other: break;
    }
    return "other";
}

}  // namespace tessavane
