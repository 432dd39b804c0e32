/*
 * Turns a decoded GamepadState into readable diagnostic lines. Sticks appear as signed fractions
 * next to their raw bytes, the d-pad as an arrow and a name, and buttons as labels, followed by
 * motion, touch and battery. printState sends one localized line per field through the log, in a
 * fixed order.
 */
#include "features/devices/diagnostics/state_lines.h"

#include <fmt/format.h>

#include "text/l.h"

namespace tessavane::DeviceProbe {

// Centres on 127.5, so 0 gives −1.00 and 255 gives +1.00. The nominal centre 0x80 gives about
// +0.004, never exactly zero.
double stickX(std::uint8_t raw) { return (raw - 127.5) / 127.5; }
// The negative divisor flips the axis: a raw 0 prints +1.00 and 255 prints −1.00.
double stickY(std::uint8_t raw) { return (raw - 127.5) / -127.5; }

std::string_view arrow(GamepadState::DPad dpad) {
    static constexpr std::string_view kArrows[] = {"↑", "↗", "→", "↘", "↓", "↙", "←", "↖", "·"};
    auto index = std::size_t(dpad);
    // The table follows the DPad enum order; any value past neutral also draws the dot.
    return index < std::size(kArrows) ? kArrows[index] : "·";
}

std::string buttonList(const GamepadState& state) {
    std::string text;
    for (const auto& label : state.buttons.labels()) {
        if (!text.empty()) text += ' ';
        text += label;
    }
    return text;
}

void printState(const GamepadState& s, const Log& log) {
    auto stick = [&](std::string_view key, GamepadState::Stick stick) {
        log(L::t(key, fmt::format("{:+.2f}", stickX(stick.x)), fmt::format("{:+.2f}", stickY(stick.y)),
                 fmt::format("{:3d}", stick.x), fmt::format("{:3d}", stick.y)));
    };
    stick(L::key("diag.state.stickL"), s.left);
    stick(L::key("diag.state.stickR"), s.right);
    log(L::t("diag.state.triggers", s.l2, s.r2));
    log(L::t("diag.state.dpad", arrow(s.dpad), dpadName(s.dpad)));
    auto buttons = buttonList(s);
    log(buttons.empty() ? L::t("diag.state.noButtons") : L::t("diag.state.buttons", buttons));
    // The Edge line appears only when some vendor bit is set, as two hex digits.
    if (s.vendorButtons != 0) log(L::t("diag.state.edge", fmt::format("{:02X}", s.vendorButtons)));
    log(L::t("diag.state.gyro", s.gyro.x, s.gyro.y, s.gyro.z));
    log(L::t("diag.state.accel", s.accel.x, s.accel.y, s.accel.z));
    log(L::t("diag.state.timestamp", s.timestamp));
    // Touch points are numbered from 1 in the output.
    for (std::size_t i = 0; i < s.touch.size(); ++i) {
        const auto& point = s.touch[i];
        log(point.active ? L::t("diag.state.touch", i + 1, point.x, point.y, point.id)
                         : L::t("diag.state.noTouch", i + 1));
    }
    log(L::t("diag.state.battery", s.batteryDescription(), s.batteryLevel, fmt::format("{:x}", s.batteryStatus)));
}

}  // namespace tessavane::DeviceProbe
