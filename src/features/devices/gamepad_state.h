#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace tessavane {

// A controller's decoded input: what the interface shows and the diagnostics print.
struct GamepadState {
    struct Stick {
        std::uint8_t x = 0x80;  // 0x80 is the centre
        std::uint8_t y = 0x80;
        bool operator==(const Stick&) const = default;
    };
    struct Vector3 {
        std::int16_t x = 0, y = 0, z = 0;
        bool operator==(const Vector3&) const = default;
    };
    struct TouchPoint {
        bool active = false;
        std::uint8_t id = 0;
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        bool operator==(const TouchPoint&) const = default;
    };
    enum class DPad : std::uint8_t { up, upRight, right, downRight, down, downLeft, left, upLeft, neutral };

    struct Buttons {
        std::uint32_t rawValue = 0;

        static constexpr std::uint32_t square = 0x0001, cross = 0x0002, circle = 0x0004, triangle = 0x0008,
                                       l1 = 0x0010, r1 = 0x0020, l2 = 0x0040, r2 = 0x0080, create = 0x0100,
                                       options = 0x0200, l3 = 0x0400, r3 = 0x0800, ps = 0x1000,
                                       touchpad = 0x2000, mute = 0x4000;

        bool contains(std::uint32_t flag) const { return (rawValue & flag) == flag; }
        // The label of every pressed button, in a fixed order.
        std::vector<std::string> labels() const;
        bool operator==(const Buttons&) const = default;
    };

    Stick left;
    Stick right;
    std::uint8_t l2 = 0;
    std::uint8_t r2 = 0;
    std::uint8_t sequence = 0;
    DPad dpad = DPad::neutral;
    Buttons buttons;
    std::uint8_t vendorButtons = 0;  // extra buttons of the Edge, undecoded
    Vector3 gyro;
    Vector3 accel;
    std::uint32_t timestamp = 0;
    std::vector<TouchPoint> touch;
    std::uint8_t batteryLevel = 0;   // 0 to 10 in practice
    std::uint8_t batteryStatus = 0;  // 0 discharging, 1 charging, 2 full, 10.. faults

    // A DualSense USB input report 0x01 of at least 64 bytes; nothing for anything else.
    static std::optional<GamepadState> parse(ByteView report);

    // The battery state in the person's language.
    std::string batteryDescription() const;

    bool operator==(const GamepadState&) const = default;
};

std::string_view dpadName(GamepadState::DPad dpad);  // "upRight", "neutral", ...

}  // namespace tessavane
