#pragma once

#include <functional>
#include <memory>

#include "core/cli/cli.h"
#include "platform/hid.h"

namespace tessavane {

// `devices` and its alias `gamepad`: the device diagnostics. The platform
// comes from makePlatform, the system's hidraw devices unless a test says otherwise.
Subcommand devicesSubcommand(std::function<std::unique_ptr<HIDPlatform>()> makePlatform = nullptr);

}  // namespace tessavane
