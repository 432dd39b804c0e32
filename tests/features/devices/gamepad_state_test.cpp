/*
 * Checks GamepadState::parse, which decodes a DualSense USB input report into sticks, triggers,
 * d-pad, buttons, motion, touch and battery. The report must have ID 0x01 and at least 64 bytes.
 * It also checks the helpers that turn those fields into button labels, d-pad names and localised
 * battery text. restingReport gives a neutral report that each test edits byte by byte.
 */
#include "features/devices/gamepad_state.h"

#include <gtest/gtest.h>

#include "text/l.h"

namespace tessavane {
namespace {

// A resting DualSense report: sticks centred, nothing pressed, d-pad neutral.
Bytes restingReport() {
    Bytes r(64, 0);
    r[0] = 0x01;
    r[1] = r[2] = r[3] = r[4] = 0x80;
    // The d-pad is the low nibble of byte 8, where 8 means neutral; a zero there would read as up.
    r[8] = 0x08;
    return r;
}

// parse rejects a 63-byte report, an ID other than 0x01 (such as 0x31) and an empty buffer. Bytes
// past 64 are ignored, as the 78-byte case shows.
TEST(DevicesGamepadState, OnlyAFullUSBInputReportDecodes) {
    EXPECT_TRUE(GamepadState::parse(restingReport()));
    auto shortReport = restingReport();
    shortReport.pop_back();
    EXPECT_FALSE(GamepadState::parse(shortReport));
    auto bluetooth = restingReport();
    bluetooth[0] = 0x31;
    EXPECT_FALSE(GamepadState::parse(bluetooth));
    EXPECT_FALSE(GamepadState::parse({}));
    auto longer = restingReport();
    longer.resize(78);
    EXPECT_TRUE(GamepadState::parse(longer));
}

TEST(DevicesGamepadState, EveryFieldComesFromItsOwnBytes) {
    auto r = restingReport();
    r[1] = 0x00; r[2] = 0xFF; r[3] = 0x12; r[4] = 0xED;  // sticks
    r[5] = 200; r[6] = 17; r[7] = 0x42;                    // triggers, counter
    r[8] = 0x13; r[9] = 0xA5; r[10] = 0xFD; r[11] = 0x5A;  // d-pad, buttons, extra
    // The 0xEE filler here and at byte 32 must not reach any field checked below.
    r[12] = r[13] = r[14] = r[15] = 0xEE;                  // unused
    // Motion values are signed little-endian 16-bit, so 0x01 then 0x80 reads as 0x8001, which is
    // -32767.
    r[16] = 0x01; r[17] = 0x80;                            // gyro x = -32767
    r[18] = 0xFF; r[19] = 0xFF;                            // gyro y = -1
    r[20] = 0x34; r[21] = 0x12;                            // gyro z
    // The accelerometer follows at bytes 22 to 27: 0x0010 is 16, 0x7F00 stays positive and 0xFFF0
    // is -16.
    r[22] = 0x10; r[23] = 0x00; r[24] = 0x00; r[25] = 0x7F; r[26] = 0xF0; r[27] = 0xFF;
    // The timestamp is the unsigned 32-bit little-endian value of bytes 28 to 31.
    r[28] = 0x78; r[29] = 0x56; r[30] = 0x34; r[31] = 0x12;
    r[32] = 0xEE;
    // In byte 33 the top bit clear means touching and the low seven bits are the id. x is byte 34
    // plus the low nibble of byte 35 shifted up 8, giving 0x234. y is the high nibble of byte 35
    // plus byte 36 shifted up 4, giving 0x561.
    r[33] = 0x05; r[34] = 0x34; r[35] = 0x12; r[36] = 0x56;  // touch: active, id 5
    r[37] = 0x80; r[38] = 0xFF; r[39] = 0xFF; r[40] = 0xFF;  // touch: lifted
    // Byte 53 holds the battery level in its low nibble (7) and the status in its high nibble (2).
    r[53] = 0x27;

    auto s = GamepadState::parse(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->left, (GamepadState::Stick{0x00, 0xFF}));
    EXPECT_EQ(s->right, (GamepadState::Stick{0x12, 0xED}));
    EXPECT_EQ(s->l2, 200);
    EXPECT_EQ(s->r2, 17);
    EXPECT_EQ(s->sequence, 0x42);
    EXPECT_EQ(s->dpad, GamepadState::DPad::downRight);
    // 0x1 from byte 8's high nibble, 0xA5 << 4 from byte 9, and only the low 3 bits of 0xFD.
    EXPECT_EQ(s->buttons.rawValue, 0x1u | 0xA50u | 0x5000u);
    EXPECT_EQ(s->vendorButtons, 0x5A);
    EXPECT_EQ(s->gyro, (GamepadState::Vector3{-32767, -1, 0x1234}));
    EXPECT_EQ(s->accel, (GamepadState::Vector3{16, 0x7F00, -16}));
    EXPECT_EQ(s->timestamp, 0x12345678u);
    ASSERT_EQ(s->touch.size(), 2u);
    EXPECT_EQ(s->touch[0], (GamepadState::TouchPoint{true, 5, 0x234, 0x561}));
    EXPECT_FALSE(s->touch[1].active);
    EXPECT_EQ(s->batteryLevel, 7);
    EXPECT_EQ(s->batteryStatus, 2);
}

// The high nibble of byte 8 holds square, cross, circle and triangle as its bits from lowest to
// highest. So 0x24 is cross with d-pad value 4, down, and 0x87 is triangle with 7, upLeft. Low
// nibbles 8, 9 and 15 all read as neutral.
TEST(DevicesGamepadState, DPadAndButtonBitsOfByteEight) {
    struct Case {
        std::uint8_t byte8;
        GamepadState::DPad dpad;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {0x24, GamepadState::DPad::down, {"✕"}},
        {0x08, GamepadState::DPad::neutral, {}},
        {0x0F, GamepadState::DPad::neutral, {}},
        {0x09, GamepadState::DPad::neutral, {}},
        {0xF0, GamepadState::DPad::up, {"□", "✕", "○", "△"}},
        {0x87, GamepadState::DPad::upLeft, {"△"}},
    };
    for (const auto& c : cases) {
        auto r = restingReport();
        r[8] = c.byte8;
        auto s = GamepadState::parse(r);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->dpad, c.dpad) << int(c.byte8);
        EXPECT_EQ(s->buttons.labels(), c.labels) << int(c.byte8);
    }
}

// With byte 8's high nibble, all of byte 9 and the low three bits of byte 10 set, all fifteen bits
// of rawValue are on, and labels() lists them from bit 0 upwards.
TEST(DevicesGamepadState, AllFifteenButtonLabelsInTheirOrder) {
    auto r = restingReport();
    r[8] = 0xF8;
    r[9] = 0xFF;
    r[10] = 0x07;
    auto s = GamepadState::parse(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->buttons.rawValue, 0x7FFFu);
    EXPECT_EQ(s->buttons.labels(), (std::vector<std::string>{"□", "✕", "○", "△", "L1", "R1", "L2", "R2", "Create",
                                                              "Options", "L3", "R3", "PS", "Touchpad", "Mute"}));
    EXPECT_EQ(dpadName(GamepadState::DPad::downRight), "downRight");
}

// Discharging (status 0) turns level n into n*10+5 percent capped at 100: level 3 gives 35 and
// level 15 gives 100. Status 1 is charging, and status 2 reads as charged at 100 whatever the
// level. Statuses 0xA, 0xB and 0xF give overheated, too cold and fault with no number. Any other
// status, such as 3, gives unknown with "?".
TEST(DevicesGamepadState, BatteryTextByStatusAndLevel) {
    L::select(AppLanguage::en);
    struct Case {
        std::uint8_t statusByte;
        std::string expected;
    };
    const Case cases[] = {
        {0x1A, L::t("battery.charging", L::percent(100, 0))},
        {0x03, L::t("battery.discharging", L::percent(35, 0))},
        {0x00, L::t("battery.discharging", L::percent(5, 0))},
        {0x09, L::t("battery.discharging", L::percent(95, 0))},
        {0x0F, L::t("battery.discharging", L::percent(100, 0))},
        {0x24, L::t("battery.charged", L::percent(100, 0))},
        {0xA0, L::t("battery.overheated")},
        {0xB5, L::t("battery.tooCold")},
        {0xF0, L::t("battery.fault")},
        {0x30, L::t("battery.unknown", "?")},
    };
    for (const auto& c : cases) {
        auto r = restingReport();
        r[53] = c.statusByte;
        EXPECT_EQ(GamepadState::parse(r)->batteryDescription(), c.expected) << int(c.statusByte);
    }
    // And the texts are real ones, with the number in them.
    auto r = restingReport();
    // Status 1 with level 3 must show 35, so charging uses the same level-to-percent rule, and no
    // raw "battery." key may appear in place of translated text.
    r[53] = 0x13;
    auto text = GamepadState::parse(r)->batteryDescription();
    EXPECT_NE(text.find("35"), std::string::npos) << text;
    EXPECT_EQ(text.find("battery."), std::string::npos) << text;
}

}  // namespace
}  // namespace tessavane
