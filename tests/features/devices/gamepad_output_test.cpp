/*
 * Pins the byte layout of the 48-byte DualSense output report that GamepadOutput::encoded builds.
 * Byte 0 is always 2, bytes 1 and 2 are flag masks naming the parts present, and each part writes
 * only its own offsets. TriggerEffect::encoded is checked on its own, including how it caps its
 * parameters. The fixed audio-haptics report is compared against its only non-zero bytes.
 */
#include "features/devices/gamepad_output.h"

#include <gtest/gtest.h>

#include <map>

namespace tessavane {
namespace {

// The bytes that differ from zero, by offset.
std::map<std::size_t, int> nonZero(const Bytes& report) {
    // Zero bytes are left out, so a part that writes zero cannot be told apart from one that
    // writes nothing; the expected maps list only the bytes a case makes non-zero.
    std::map<std::size_t, int> bytes;
    for (std::size_t i = 0; i < report.size(); ++i)
        if (report[i]) bytes[i] = report[i];
    return bytes;
}

TEST(DevicesGamepadOutput, EachPartSetsItsFlagAndItsBytesOnly) {
    struct Case {
        const char* what;
        GamepadOutput output;
        std::map<std::size_t, int> bytes;
    };
    GamepadOutput rumbleLeft;
    rumbleLeft.rumbleLeft = 200;
    GamepadOutput rumbleBoth;
    rumbleBoth.rumbleLeft = 1;
    rumbleBoth.rumbleRight = 2;
    GamepadOutput right;
    right.rightTrigger = TriggerEffect{TriggerEffect::Mode::feedback, {0x02, 0x80}};
    GamepadOutput left;
    left.leftTrigger = TriggerEffect{TriggerEffect::Mode::weapon, {0x01, 0x02, 0x03}};
    GamepadOutput lightbar;
    lightbar.lightbar = GamepadOutput::Color{255, 0, 0};
    GamepadOutput mic;
    mic.microphoneLED = true;
    GamepadOutput micOff;
    // Setting false is not the same as leaving it unset: the "microphone light off" row still
    // raises the 0x01 flag and only byte 9 stays zero.
    micOff.microphoneLED = false;
    GamepadOutput players;
    players.playerLEDs = 0x04;
    players.ledBrightness = 2;
    GamepadOutput fade;
    fade.fadeOutLightbar = true;

    // Reading the table: rumble raises 0x03 in byte 1 and writes the right motor to byte 3 and the
    // left to byte 4. The right trigger raises 0x04 with its effect from byte 11, and the left
    // raises 0x08 with its effect from byte 22. The light bar raises 0x04 in byte 2 with its
    // colour from byte 45, and the microphone light raises 0x01 with its state in byte 9. Player
    // lights raise 0x10 with brightness at 43 and mask at 44, and fading sets 0x02 at 39 and 42
    // with no flag.
    const Case cases[] = {
        {"nothing", {}, {{0, 2}}},
        {"left motor only", rumbleLeft, {{0, 2}, {1, 0x03}, {4, 200}}},
        {"both motors", rumbleBoth, {{0, 2}, {1, 0x03}, {3, 2}, {4, 1}}},
        {"right trigger", right, {{0, 2}, {1, 0x04}, {11, 0x21}, {12, 0x02}, {13, 0x80}}},
        {"left trigger", left, {{0, 2}, {1, 0x08}, {22, 0x25}, {23, 1}, {24, 2}, {25, 3}}},
        {"light bar", lightbar, {{0, 2}, {2, 0x04}, {45, 255}}},
        {"microphone light on", mic, {{0, 2}, {2, 0x01}, {9, 1}}},
        {"microphone light off", micOff, {{0, 2}, {2, 0x01}}},
        {"player lights", players, {{0, 2}, {2, 0x10}, {43, 2}, {44, 0x04}}},
        {"fade out", fade, {{0, 2}, {39, 0x02}, {42, 0x02}}},
    };
    for (const auto& c : cases) {
        auto report = c.output.encoded();
        EXPECT_EQ(report.size(), 48u) << c.what;
        EXPECT_EQ(nonZero(report), c.bytes) << c.what;
    }
}

// Flags of several parts are ORed into bytes 1 and 2. A trigger effect with no parameters still
// writes its mode byte: off gives 0x05 at byte 11 and vibration gives 0x26 at byte 22.
TEST(DevicesGamepadOutput, FlagsOfSeveralPartsAddUp) {
    GamepadOutput all;
    all.rumbleRight = 9;
    all.rightTrigger = TriggerEffect{TriggerEffect::Mode::off, {}};
    all.leftTrigger = TriggerEffect{TriggerEffect::Mode::vibration, {}};
    all.microphoneLED = true;
    all.playerLEDs = 0x1F;
    all.lightbar = GamepadOutput::Color{1, 2, 3};
    auto report = all.encoded();
    EXPECT_EQ(report[1], 0x03 | 0x04 | 0x08);
    EXPECT_EQ(report[2], 0x01 | 0x04 | 0x10);
    EXPECT_EQ(report[11], 0x05);
    EXPECT_EQ(report[22], 0x26);
    EXPECT_EQ((Bytes{report[45], report[46], report[47]}), (Bytes{1, 2, 3}));
}

// An effect is a mode byte and ten parameter bytes, zero-padded, and any parameters past the tenth
// are dropped. A default-constructed effect encodes with mode byte 0x05, the same as off.
TEST(DevicesTriggerEffect, ElevenBytesWithAtMostTenParameters) {
    TriggerEffect effect{TriggerEffect::Mode::feedback, {0x02, 0x80}};
    EXPECT_EQ(effect.encoded(), (Bytes{0x21, 0x02, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
    TriggerEffect twelve{TriggerEffect::Mode::weapon, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    EXPECT_EQ(twelve.encoded(), (Bytes{0x25, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(TriggerEffect{}.encoded(), (Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Twelve parameters must not spill into the left trigger's bytes.
    GamepadOutput output;
    output.rightTrigger = twelve;
    // The right trigger's eleven bytes run from 11 to 21, so the tenth parameter lands at 21 and
    // byte 22, where the left trigger begins, stays zero.
    auto report = output.encoded();
    EXPECT_EQ(report[21], 10);
    EXPECT_EQ(report[22], 0);
}

TEST(DevicesDualSenseReport, AudioHapticsEnableIsTheFixedUnmuteReport) {
    auto report = DualSenseReport::audioHapticsEnable();
    std::map<std::size_t, int> expected{{0, 0x02}, {2, 0x02}};
    // It has the same size as an encoded output report, but it raises 0x02 in byte 2, a flag none
    // of the GamepadOutput parts in these tests raise.
    EXPECT_EQ(report.size(), 48u);
    EXPECT_EQ(nonZero(report), expected);
}

}  // namespace
}  // namespace tessavane
