#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/audio.h"

namespace tessavane::AudioDevices {

// The input devices; empty when the sound system cannot be reached (the
// settings list refreshes in the background and just shows nothing then).
std::vector<platform::AudioDevice> inputDevices(platform::AudioSystem& system);

// The system's default input among `devices`, or none when there is no
// default or it is not one of them.
std::optional<platform::AudioDevice> defaultIn(const std::vector<platform::AudioDevice>& devices,
                                               std::optional<std::uint32_t> defaultID);
std::optional<platform::AudioDevice> defaultInputDevice(platform::AudioSystem& system);

// The device a selector names: the one whose UID equals it, else the first
// whose name contains it, ignoring case.
std::optional<platform::AudioDevice> match(const std::vector<platform::AudioDevice>& devices,
                                           std::string_view selector);

}  // namespace tessavane::AudioDevices
