#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace tessavane {

// An adaptive trigger's resistance programme.
struct TriggerEffect {
    enum class Mode : std::uint8_t { off = 0x05, feedback = 0x21, weapon = 0x25, vibration = 0x26 };

    Mode mode = Mode::off;
    Bytes parameters;  // only the first 10 are sent

    // The mode's code, up to 10 parameter bytes, zeros to 11 bytes.
    Bytes encoded() const;
    bool operator==(const TriggerEffect&) const = default;
};

// What the program asks a DualSense to show or do; an absent part is left as it is.
struct GamepadOutput {
    struct Color {
        std::uint8_t red = 0, green = 0, blue = 0;
        bool operator==(const Color&) const = default;
    };

    std::optional<std::uint8_t> rumbleLeft;   // strong motor
    std::optional<std::uint8_t> rumbleRight;  // weak motor
    std::optional<Color> lightbar;
    std::optional<std::uint8_t> playerLEDs;  // bit mask
    std::uint8_t ledBrightness = 0;          // goes with playerLEDs
    std::optional<bool> microphoneLED;
    std::optional<TriggerEffect> rightTrigger;
    std::optional<TriggerEffect> leftTrigger;
    bool fadeOutLightbar = false;

    // Output report 0x02 over USB: 48 bytes.
    Bytes encoded() const;
};

namespace DualSenseReport {
// The output report that unmutes the haptic actuators, so audio-driven haptics are felt.
Bytes audioHapticsEnable();
}  // namespace DualSenseReport

}  // namespace tessavane
