#pragma once

#include <optional>
#include <string>

#include "features/devices/device_category.h"
#include "features/devices/device_eligibility.h"

namespace tessavane {

// What the lists call a kind of device, in the person's language.
std::string categoryText(DeviceCategory category);
// Why a device cannot be forwarded; nothing for an eligible one.
std::optional<std::string> ineligibilityText(DeviceEligibility eligibility);
// The double-input warning of a keyboard or mouse; nothing for other kinds.
std::optional<std::string> doubleInputWarning(DeviceCategory category);

}  // namespace tessavane
