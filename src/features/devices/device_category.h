#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/hid.h"

namespace tessavane {

// The coarse kind of a HID device, from its Generic Desktop usages.
struct DeviceCategory {
    enum Value { gamepad, keyboard, pointer, other };
    Value value = other;

    constexpr DeviceCategory(Value v = other) : value(v) {}
    constexpr operator Value() const { return value; }

    // Keyboard before pointer before gamepad: a keyboard that is also a game pad is a keyboard.
    static DeviceCategory of(const std::vector<HIDUsagePair>& usagePairs);
    static std::optional<DeviceCategory> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;  // "gamepad", "keyboard", "pointer", "other"
    // A keyboard or mouse stays active here while forwarded, so it acts on both computers.
    bool warnsAboutDoubleInput() const { return value == keyboard || value == pointer; }
};

}  // namespace tessavane
