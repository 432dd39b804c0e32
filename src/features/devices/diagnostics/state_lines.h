#pragma once

#include <string>
#include <string_view>

#include "features/devices/device_probe.h"
#include "features/devices/gamepad_state.h"

namespace tessavane::DeviceProbe {

// Right and up are positive, from -1 to +1.
double stickX(std::uint8_t raw);
double stickY(std::uint8_t raw);
std::string_view arrow(GamepadState::DPad dpad);
// The pressed buttons' labels joined with spaces; empty when none.
std::string buttonList(const GamepadState& state);
// Every decoded field of a state, one line each.
void printState(const GamepadState& state, const Log& log);

}  // namespace tessavane::DeviceProbe
