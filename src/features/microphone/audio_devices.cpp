/*
 * Looks up audio inputs on the sound system, turns its failures into empty results, and picks one
 * device either by the default ID or by a selector. match first tries an exact UID over every
 * device, and only then tries a case-folded part of the name, so a UID wins over a name that
 * merely contains it.
 */
#include "features/microphone/audio_devices.h"

#include <unicode/unistr.h>

namespace tessavane::AudioDevices {
namespace {

// Folding both sides through ICU makes the name test ignore case beyond ASCII. Both strings are
// folded the same way, so they stay comparable.
icu::UnicodeString folded(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.foldCase();
    return s;
}

}  // namespace

std::vector<platform::AudioDevice> inputDevices(platform::AudioSystem& system) {
    try {
        return system.inputDevices();
    } catch (const platform::AudioSystemError&) {
        return {};
    }
}

std::optional<platform::AudioDevice> defaultIn(const std::vector<platform::AudioDevice>& devices,
                                               std::optional<std::uint32_t> defaultID) {
    // Without a default ID there is no default, even when devices exist.
    if (!defaultID) return std::nullopt;
    for (const auto& device : devices)
        if (device.id == *defaultID) return device;
    return std::nullopt;
}

std::optional<platform::AudioDevice> defaultInputDevice(platform::AudioSystem& system) {
    try {
        // Either call may throw, and either failure gives none, the same as an unknown default.
        return defaultIn(system.inputDevices(), system.defaultInputID());
    } catch (const platform::AudioSystemError&) {
        return std::nullopt;
    }
}

std::optional<platform::AudioDevice> match(const std::vector<platform::AudioDevice>& devices,
                                           std::string_view selector) {
    for (const auto& device : devices)
        if (device.uid == selector) return device;
    // The selector is folded once here, outside the loop, while each device name is folded as it
    // is tested.
    auto part = folded(selector);
    for (const auto& device : devices)
        if (folded(device.name).indexOf(part) >= 0) return device;
    return std::nullopt;
}

}  // namespace tessavane::AudioDevices
