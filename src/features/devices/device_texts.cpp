/*
 * Maps device categories and eligibility to localized text through L::t, returning nothing where
 * there is nothing to say.
 */
#include "features/devices/device_texts.h"

#include "text/l.h"

namespace tessavane {

std::string categoryText(DeviceCategory category) {
    switch (category.value) {
        case DeviceCategory::gamepad: return L::t("device.category.gamepad");
        case DeviceCategory::keyboard: return L::t("device.category.keyboard");
        case DeviceCategory::pointer: return L::t("device.category.pointer");
        case DeviceCategory::other: break;
    }
    // Both other and any value outside the enum fall through to the generic HID text.
    return L::t("device.category.hid");
}

std::optional<std::string> ineligibilityText(DeviceEligibility eligibility) {
    switch (eligibility.value) {
        case DeviceEligibility::builtIn: return L::t("device.ineligible.builtIn");
        case DeviceEligibility::notUSB: return L::t("device.ineligible.notUSB");
        case DeviceEligibility::eligible: break;
    }
    // An eligible device, or a value outside the enum, has no reason text.
    return std::nullopt;
}

std::optional<std::string> doubleInputWarning(DeviceCategory category) {
    switch (category.value) {
        case DeviceCategory::keyboard: return L::t("device.warning.keyboard");
        case DeviceCategory::pointer: return L::t("device.warning.pointer");
        // Gamepad and other get no warning, the same split as warnsAboutDoubleInput.
        default: return std::nullopt;
    }
}

}  // namespace tessavane
