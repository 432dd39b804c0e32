#pragma once

#include <functional>
#include <memory>

#include "core/cli/cli.h"
#include "platform/haptic_output.h"
#include "platform/hid.h"

namespace tessavane {

// `devices` and its alias `gamepad`: the device diagnostics. The devices come
// from makePlatform and the sound outputs from makeHapticOutput: the system's
// HID devices and sound server unless a test says otherwise.
Subcommand devicesSubcommand(
    std::function<std::shared_ptr<HIDPlatform>()> makePlatform = nullptr,
    std::function<std::shared_ptr<platform::HapticOutputSystem>()> makeHapticOutput = nullptr);

}  // namespace tessavane
