/*
 * Decodes a DualSense USB input report 0x01 into a GamepadState and turns parts of it into text.
 * parse reads fixed offsets: sticks and triggers in bytes 1–6 and the sequence at 7. The d-pad and
 * buttons are packed across bytes 8–10, and gyro and accelerometer are little-endian signed 16-bit
 * values from byte 16. A 32-bit timestamp sits at 28, two touch points at 33 and 37, and battery
 * nibbles at 53.
 */
#include "features/devices/gamepad_state.h"

#include <array>
#include <utility>

#include "text/l.h"

namespace tessavane {
namespace {

constexpr std::size_t kReportLength = 64;
constexpr std::uint8_t kUSBInputReport = 0x01;

// Reinterprets the unsigned value as signed, so bytes FF FF read as −1.
std::int16_t readI16(ByteView report, std::size_t at) { return std::int16_t(readLE<std::uint16_t>(report, at)); }

GamepadState::TouchPoint touchPoint(ByteView report, std::size_t at) {
    // Bit 7 of the first byte set means no finger. x is 12 bits from b1 and the low nibble of b2,
    // y from the high nibble of b2 and b3. For b1=0x34, b2=0x12, b3=0x56 that gives x=0x234 and
    // y=0x561.
    std::uint8_t b0 = report[at], b1 = report[at + 1], b2 = report[at + 2], b3 = report[at + 3];
    GamepadState::TouchPoint point;
    point.active = (b0 & 0x80) == 0;
    point.id = b0 & 0x7F;
    point.x = std::uint16_t(b1 | ((b2 & 0x0F) << 8));
    point.y = std::uint16_t((b2 >> 4) | (b3 << 4));
    return point;
}

// The order of this table is the order labels() returns.
constexpr std::array<std::pair<std::uint32_t, const char*>, 15> kLabels{{
    {GamepadState::Buttons::square, "□"},
    {GamepadState::Buttons::cross, "✕"},
    {GamepadState::Buttons::circle, "○"},
    {GamepadState::Buttons::triangle, "△"},
    {GamepadState::Buttons::l1, "L1"},
    {GamepadState::Buttons::r1, "R1"},
    {GamepadState::Buttons::l2, "L2"},
    {GamepadState::Buttons::r2, "R2"},
    {GamepadState::Buttons::create, "Create"},
    {GamepadState::Buttons::options, "Options"},
    {GamepadState::Buttons::l3, "L3"},
    {GamepadState::Buttons::r3, "R3"},
    {GamepadState::Buttons::ps, "PS"},
    {GamepadState::Buttons::touchpad, "Touchpad"},
    {GamepadState::Buttons::mute, "Mute"},
}};

}  // namespace

std::vector<std::string> GamepadState::Buttons::labels() const {
    std::vector<std::string> result;
    for (const auto& [flag, label] : kLabels)
        if (contains(flag)) result.emplace_back(label);
    return result;
}

std::optional<GamepadState> GamepadState::parse(ByteView report) {
    // Short reports and any other report ID yield nothing.
    if (report.size() < kReportLength || report[0] != kUSBInputReport) return std::nullopt;
    GamepadState state;
    state.left = {report[1], report[2]};
    state.right = {report[3], report[4]};
    state.l2 = report[5];
    state.r2 = report[6];
    state.sequence = report[7];
    std::uint8_t dpad = report[8] & 0x0F;
    // The nibble values 9–15 fall back to neutral.
    state.dpad = dpad <= 8 ? DPad(dpad) : DPad::neutral;
    // Fifteen button bits: the high nibble of byte 8 becomes bits 0–3, byte 9 becomes bits 4–11,
    // and the low three bits of byte 10 become bits 12–14. Byte 8 = 0x28 gives d-pad 8 (neutral)
    // and rawValue 0x2, cross.
    state.buttons.rawValue = std::uint32_t(report[8] >> 4) | (std::uint32_t(report[9]) << 4) |
                             (std::uint32_t(report[10] & 0x07) << 12);
    state.vendorButtons = report[11];
    state.gyro = {readI16(report, 16), readI16(report, 18), readI16(report, 20)};
    state.accel = {readI16(report, 22), readI16(report, 24), readI16(report, 26)};
    state.timestamp = readLE<std::uint32_t>(report, 28);
    state.touch = {touchPoint(report, 33), touchPoint(report, 37)};
    state.batteryLevel = report[53] & 0x0F;
    state.batteryStatus = report[53] >> 4;
    return state;
}

std::string GamepadState::batteryDescription() const {
    // Levels 0–9 show the midpoint of their tenth, so 3 gives 35%; 10 and above give 100%.
    auto percentage = [this] { return L::percent(batteryLevel < 10 ? batteryLevel * 10 + 5 : 100, 0); };
    switch (batteryStatus) {
        case 0: return L::t("battery.discharging", percentage());
        case 1: return L::t("battery.charging", percentage());
        // A full battery ignores the level and always shows 100%.
        case 2: return L::t("battery.charged", L::percent(100, 0));
        case 10: return L::t("battery.overheated");
        case 11: return L::t("battery.tooCold");
        case 15: return L::t("battery.fault");
        default: return L::t("battery.unknown", "?");
    }
}

std::string_view dpadName(GamepadState::DPad dpad) {
    static constexpr std::string_view kNames[] = {"up",       "upRight", "right", "downRight", "down",
                                                  "downLeft", "left",    "upLeft", "neutral"};
    auto index = std::size_t(dpad);
    // Out-of-range values read as "neutral", matching arrow's dot.
    return index < std::size(kNames) ? kNames[index] : "neutral";
}

}  // namespace tessavane
