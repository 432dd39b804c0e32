// The wired form of controllers on Bluetooth: what the PC is shown of each
// model, and the reports carried between the two layouts.
#include <gtest/gtest.h>

#include "features/devices/bluetooth/bluetooth_reports.h"
#include "features/devices/bluetooth/wired_model.h"
#include "features/devices/gamepad_output.h"
#include "features/devices/gamepad_state.h"
#include "platform/linux/hidraw/report_descriptor.h"

namespace tessavane::bluetooth {
namespace {

// Only the four product IDs that find knows are passed in, since the result is dereferenced even
// when the expectation fails.
const WiredModel& model(std::int64_t productID) {
    const auto* found = WiredModel::find(0x054C, productID);
    EXPECT_TRUE(found) << std::hex << productID;
    return *found;
}

const WiredModel& dualSense() { return model(0x0CE6); }
const WiredModel& dualShock4() { return model(0x05C4); }

// A full Bluetooth report of the given ID whose every byte differs from its
// neighbours, sealed as the controller seals it.
Bytes sealedReport(std::uint8_t id, std::uint8_t prefix, std::size_t length = kBluetoothReportLength) {
    // Byte i is i*7+3 truncated to 8 bits, so neighbouring bytes always differ by 7 and any byte
    // copied to the wrong place shows. The last four bytes are left for sealCRC, which writes the
    // CRC there over the prefix and the bytes before it.
    Bytes report(length, 0);
    report[0] = id;
    for (std::size_t i = 1; i + 4 < length; ++i) report[i] = std::uint8_t(i * 7 + 3);
    sealCRC(prefix, report);
    return report;
}

TEST(BluetoothCRC, IsTheCommonCRC32OverThePrefixAndTheReport) {
    // The check value of CRC-32 is that of the ASCII digits 1 to 9.
    EXPECT_EQ(crc32('1', asBytes("23456789")), 0xCBF43926u);

    // The prefix byte goes into the sum before the report, as the separate first argument of crc32
    // does above.
    auto report = sealedReport(0x31, kInputPrefix);
    EXPECT_TRUE(hasValidCRC(kInputPrefix, report));
    // The prefix is part of the sum: the same bytes do not pass as another transaction.
    EXPECT_FALSE(hasValidCRC(kOutputPrefix, report));
    // Flipping one bit in the CRC bytes themselves, offset 77 of 78, fails just as damaging the
    // body does.
    report[77] ^= 0x01;
    EXPECT_FALSE(hasValidCRC(kInputPrefix, report));
    // A buffer too short to hold a four-byte CRC behind its data fails rather than passing.
    EXPECT_FALSE(hasValidCRC(kInputPrefix, Bytes{1, 2, 3}));
}

// find matches vendor and product together: 0x0CE6 under vendor 0x046D is unknown, as is Sony's
// 0x0268. The family column is not read for unknown rows.
TEST(WiredModels, TheFourSonyControllersAndNothingElse) {
    struct Case {
        std::int64_t vendor, product;
        const char* name;  // nullptr: not known
        Family family;
    };
    const Case cases[] = {
        {0x054C, 0x0CE6, "DualSense", Family::dualSense},
        {0x054C, 0x0DF2, "DualSense Edge", Family::dualSense},
        {0x054C, 0x05C4, "DualShock 4", Family::dualShock4},
        {0x054C, 0x09CC, "DualShock 4", Family::dualShock4},
        {0x054C, 0x0268, nullptr, Family::dualSense},  // the PlayStation 3 pad
        {0x046D, 0x0CE6, nullptr, Family::dualSense},
    };
    for (const auto& c : cases) {
        const auto* found = WiredModel::find(c.vendor, c.product);
        if (!c.name) {
            EXPECT_FALSE(found) << std::hex << c.vendor << ":" << c.product;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->name, c.name);
        EXPECT_EQ(found->family, c.family) << c.name;
    }
}

TEST(WiredModels, DescriptorsDescribeTheUSBReportsOfEachModel) {
    for (std::int64_t product : {0x0CE6, 0x0DF2, 0x05C4, 0x09CC}) {
        const auto& m = model(product);
        SCOPED_TRACE(std::string(m.name) + " " + std::to_string(product));

        // The offsets follow the standard USB device descriptor: length and type first, vendor and
        // product at 8 and 10, serial string index at 16 and configuration count at 17.
        const auto device = m.deviceDescriptor();
        ASSERT_EQ(device.size(), 18u);
        EXPECT_EQ(device[0], 18);
        EXPECT_EQ(device[1], 0x01);
        EXPECT_EQ(readLE<std::uint16_t>(device, 8), 0x054C);
        EXPECT_EQ(readLE<std::uint16_t>(device, 10), product);
        EXPECT_EQ(device[16], 0) << "these controllers name no serial string on USB";
        EXPECT_EQ(device[17], 1);

        // One configuration: its total length is its size, and its HID
        // descriptor names the report descriptor's length.
        const auto configuration = m.configurationDescriptor();
        // 27 bytes are three 9-byte descriptors, configuration, interface and HID, the least that
        // holds every offset read below. The interface class is at 9+5, the HID type at 18+1 and
        // the report descriptor's length at 18+7.
        ASSERT_GE(configuration.size(), 27u);
        EXPECT_EQ(configuration[1], 0x02);
        EXPECT_EQ(readLE<std::uint16_t>(configuration, 2), configuration.size());
        EXPECT_EQ(configuration[9 + 5], 0x03) << "interface class HID";
        EXPECT_EQ(configuration[18 + 1], 0x21);
        EXPECT_EQ(readLE<std::uint16_t>(configuration, 18 + 7), m.reportDescriptor().size());

        // The hidraw summary of the model's own report descriptor must agree with the model: the
        // largest input and output reports equal its USB lengths, and each feature report fits
        // within the largest feature size.
        const auto summary = summarizeReportDescriptor(m.reportDescriptor());
        EXPECT_TRUE(summary.wellFormed);
        EXPECT_TRUE(summary.usesReportIDs);
        EXPECT_EQ(summary.applications, (std::vector<HIDUsagePair>{{1, 5}}));
        EXPECT_EQ(summary.maxInputReportSize, m.usbInputLength());
        EXPECT_EQ(summary.maxOutputReportSize, m.usbOutputLength());
        for (const auto& feature : m.featureReports()) EXPECT_LE(feature.usbLength, summary.maxFeatureReportSize);
    }
    EXPECT_EQ(dualSense().usbOutputLength(), 48u);
    EXPECT_EQ(dualShock4().usbOutputLength(), 32u);
}

// USB byte i comes from Bluetooth byte firstState+i-1 for i from 1 to 63. The DualSense skips its
// ID and one tag byte, and the DualShock 4 skips its ID and two bytes. Byte 0 becomes 0x01, and
// everything past the state, CRC included, is dropped.
TEST(BluetoothInput, StateBytesMoveToTheUSBReportWithoutHeaderAndCRC) {
    struct Case {
        const WiredModel& model;
        std::uint8_t bluetoothID;
        std::size_t firstState;  // in the Bluetooth report, of USB byte 1
    };
    const Case cases[] = {{dualSense(), 0x31, 2}, {dualShock4(), 0x11, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model.name);
        const auto bluetooth = sealedReport(c.bluetoothID, kInputPrefix);
        const auto usb = inputToUSB(c.model, bluetooth);
        ASSERT_EQ(usb.verdict, Verdict::translated);
        ASSERT_EQ(usb.report.size(), 64u);
        EXPECT_EQ(usb.report[0], 0x01);
        for (std::size_t i = 1; i < 64; ++i) ASSERT_EQ(usb.report[i], bluetooth[c.firstState + i - 1]) << i;
    }
}

TEST(BluetoothInput, ADualSenseStateReadsTheSameAsOnACable) {
    // Left stick right, right stick up, R2 half, cross and R1, battery charging at 60 %.
    Bytes bluetooth(kBluetoothReportLength, 0);
    bluetooth[0] = 0x31;
    bluetooth[1] = 0x40;  // sequence tag
    Bytes usbState(64, 0);
    usbState[1] = 0xFF;
    usbState[2] = 0x80;
    usbState[3] = 0x80;
    usbState[4] = 0x00;
    usbState[6] = 0x80;
    usbState[7] = 42;
    usbState[8] = 0x28;  // cross, d-pad neutral
    usbState[9] = 0x02;  // R1
    usbState[33] = 0x80;
    usbState[37] = 0x80;
    // 0x16 is status 1, charging, with level 6.
    usbState[53] = 0x16;
    // USB byte 1 goes to Bluetooth byte 2, the reverse of the DualSense mapping, and the report is
    // then sealed so it passes the CRC check.
    std::copy(usbState.begin() + 1, usbState.end(), bluetooth.begin() + 2);
    sealCRC(kInputPrefix, bluetooth);

    const auto usb = inputToUSB(dualSense(), bluetooth);
    ASSERT_EQ(usb.verdict, Verdict::translated);
    const auto state = GamepadState::parse(usb.report);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->left.x, 0xFF);
    EXPECT_EQ(state->right.y, 0x00);
    EXPECT_EQ(state->r2, 0x80);
    EXPECT_EQ(state->sequence, 42);
    EXPECT_EQ(state->dpad, GamepadState::DPad::neutral);
    EXPECT_EQ(state->buttons.labels(), (std::vector<std::string>{"✕", "R1"}));
    EXPECT_EQ(state->batteryLevel, 6);
    EXPECT_EQ(state->batteryStatus, 1);
}

// The rows fix the order of the checks: the report ID first, then the length, then the CRC. A
// report with an ID the model does not take, or an empty one, is notForwarded. The right ID under
// 78 bytes, even a lone ID byte, is tooShort. A full report whose CRC fails, including one sealed
// with the output prefix, is badCRC. Every refused result carries an empty report.
TEST(BluetoothInput, ShortDamagedAndOtherReportsAreNotTranslated) {
    const auto good = sealedReport(0x31, kInputPrefix);
    auto damagedState = good;
    damagedState[10] ^= 0x20;
    auto damagedCRC = good;
    damagedCRC[75] ^= 0x01;
    auto sealedAsOutput = sealedReport(0x31, kOutputPrefix);
    // 77 bytes, one short of kBluetoothReportLength.
    const Bytes cut(good.begin(), good.begin() + 77);
    // The short report a controller sends before it is asked for its calibration.
    const Bytes shortReport{0x01, 0x80, 0x80, 0x80, 0x80, 0x08, 0x00, 0x00, 0x00, 0x00};

    struct Case {
        const char* what;
        const WiredModel& model;
        Bytes report;
        Verdict verdict;
    };
    const Case cases[] = {
        {"one byte short", dualSense(), cut, Verdict::tooShort},
        {"report ID alone", dualSense(), Bytes{0x31}, Verdict::tooShort},
        {"a state byte damaged", dualSense(), damagedState, Verdict::badCRC},
        {"the CRC damaged", dualSense(), damagedCRC, Verdict::badCRC},
        {"sealed as an output report", dualSense(), sealedAsOutput, Verdict::badCRC},
        {"DualShock 4 damaged", dualShock4(), [] { auto r = sealedReport(0x11, kInputPrefix); r[30] ^= 1; return r; }(),
         Verdict::badCRC},
        {"DualShock 4 short", dualShock4(), Bytes(40, 0x11), Verdict::tooShort},
        {"short report before the switch", dualSense(), shortReport, Verdict::notForwarded},
        {"the other family's report", dualShock4(), good, Verdict::notForwarded},
        {"empty", dualSense(), Bytes{}, Verdict::notForwarded},
    };
    for (const auto& c : cases) {
        const auto result = inputToUSB(c.model, c.report);
        EXPECT_EQ(result.verdict, c.verdict) << c.what;
        EXPECT_TRUE(result.report.empty()) << c.what;
    }
}

// The Bluetooth form is ID 0x31, then the sequence modulo 16 in the high nibble of byte 1, so 17
// gives 0x10 and 16 gives 0. Next come 0x10 in byte 2 and USB bytes 1 to 47 at bytes 3 to 49, with
// bytes 50 to 73 zero. The last four bytes hold the CRC sealed with the output prefix.
TEST(BluetoothOutput, ADualSenseReportIsTaggedCarriedAndSealed) {
    GamepadOutput output;
    output.rumbleLeft = 200;
    output.rumbleRight = 30;
    output.lightbar = GamepadOutput::Color{1, 2, 3};
    output.playerLEDs = 0x04;
    output.rightTrigger = TriggerEffect{TriggerEffect::Mode::feedback, {0x02, 0x80}};
    const auto usb = output.encoded();
    ASSERT_EQ(usb.size(), 48u);

    for (std::uint8_t sequence : {0, 1, 15, 16, 17}) {
        const auto bluetooth = outputToBluetooth(dualSense(), usb, sequence);
        ASSERT_TRUE(bluetooth) << int(sequence);
        ASSERT_EQ(bluetooth->size(), 78u);
        EXPECT_EQ((*bluetooth)[0], 0x31);
        EXPECT_EQ((*bluetooth)[1], std::uint8_t((sequence % 16) << 4)) << int(sequence);
        EXPECT_EQ((*bluetooth)[2], 0x10);
        EXPECT_TRUE(std::equal(usb.begin() + 1, usb.end(), bluetooth->begin() + 3));
        EXPECT_TRUE(std::all_of(bluetooth->begin() + 50, bluetooth->begin() + 74, [](auto b) { return b == 0; }));
        EXPECT_TRUE(hasValidCRC(kOutputPrefix, *bluetooth));
    }
    // A longer report is cut to the USB length; the same report comes out.
    Bytes longer = usb;
    longer.resize(60, 0xEE);
    EXPECT_EQ(outputToBluetooth(dualSense(), longer, 3), outputToBluetooth(dualSense(), usb, 3));
}

TEST(BluetoothOutput, ADualShock4ReportKeepsItsBodyBehindTheControlBytes) {
    // Rumble, light bar and flash valid; weak motor 0x11, strong 0x22, light bar (1, 2, 3), flashing 5 on 6 off.
    Bytes usb(32, 0);
    usb[0] = 0x05;
    usb[1] = 0x07;
    usb[4] = 0x11;
    usb[5] = 0x22;
    usb[6] = 1;
    usb[7] = 2;
    usb[8] = 3;
    usb[9] = 5;
    usb[10] = 6;
    const auto bluetooth = outputToBluetooth(dualShock4(), usb, 9);
    ASSERT_TRUE(bluetooth);
    ASSERT_EQ(bluetooth->size(), 78u);
    const Bytes head(bluetooth->begin(), bluetooth->begin() + 13);
    // USB byte i, for i from 1, lands at Bluetooth byte i+2 behind ID 0x11 and the bytes 0xC4,
    // 0x00; the USB ID 0x05 itself is not carried.
    EXPECT_EQ(head, (Bytes{0x11, 0xC4, 0x00, 0x07, 0, 0, 0x11, 0x22, 1, 2, 3, 5, 6}));
    EXPECT_TRUE(hasValidCRC(kOutputPrefix, *bluetooth));
}

// A report is refused when its first byte is not the model's USB output ID (2 for DualSense, 0x05
// for DualShock 4) or when it is shorter than the model's USB output length of 48 or 32. A 78-byte
// Bluetooth report and a DualSense report sent to a DualShock 4 fail the ID test.
TEST(BluetoothOutput, ReportsTheModelDoesNotTakeAreRefused) {
    const auto dualSenseReport = GamepadOutput{}.encoded();
    struct Case {
        const char* what;
        const WiredModel& model;
        Bytes report;
    };
    const Case cases[] = {
        {"one byte short", dualSense(), Bytes(dualSenseReport.begin(), dualSenseReport.end() - 1)},
        {"empty", dualSense(), Bytes{}},
        {"another report ID", dualSense(), [] { Bytes r(48, 0); r[0] = 0x05; return r; }()},
        {"a Bluetooth report", dualSense(), sealedReport(0x31, kOutputPrefix)},
        {"DualSense report to a DualShock 4", dualShock4(), dualSenseReport},
        {"DualShock 4 short", dualShock4(), Bytes{0x05, 0x07, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_FALSE(outputToBluetooth(c.model, c.report, 0)) << c.what;
}

// For each DualSense mapping, everything but the CRC is copied in place, byte 0 included, so the
// report keeps its ID. The four bytes at the end of the USB report are zero.
TEST(BluetoothFeature, ReportsArriveInTheirUSBFormWithoutTheCRC) {
    const auto& ds = dualSense();
    for (const auto& mapping : ds.featureReports()) {
        SCOPED_TRACE(int(mapping.usbID));
        const auto bluetooth = sealedReport(mapping.bluetoothID, kFeaturePrefix, mapping.bluetoothLength);
        const auto usb = featureToUSB(ds, mapping, bluetooth);
        ASSERT_EQ(usb.verdict, Verdict::translated);
        ASSERT_EQ(usb.report.size(), mapping.usbLength);
        EXPECT_TRUE(std::equal(bluetooth.begin(), bluetooth.end() - 4, usb.report.begin()));
        EXPECT_EQ(Bytes(usb.report.end() - 4, usb.report.end()), Bytes(4, 0));
    }
    // For report 0x09 of 20 bytes, a damaged body or the input prefix gives badCRC and 19 bytes
    // gives tooShort. A well-sealed report with another ID, 0x20, is notForwarded, and DualSense
    // has no mapping for USB ID 0x02.
    const auto pairing = *ds.feature(0x09);
    auto damaged = sealedReport(0x09, kFeaturePrefix, 20);
    damaged[3] ^= 0x40;
    EXPECT_EQ(featureToUSB(ds, pairing, damaged).verdict, Verdict::badCRC);
    EXPECT_EQ(featureToUSB(ds, pairing, sealedReport(0x09, kInputPrefix, 20)).verdict, Verdict::badCRC);
    EXPECT_EQ(featureToUSB(ds, pairing, Bytes(19, 0x09)).verdict, Verdict::tooShort);
    EXPECT_EQ(featureToUSB(ds, pairing, sealedReport(0x20, kFeaturePrefix, 64)).verdict, Verdict::notForwarded);
    EXPECT_FALSE(ds.feature(0x02));
}

// The DualShock 4 calibration is read from Bluetooth report 0x05, the same ID as its full-report
// switch, and is delivered as 37-byte USB report 0x02. Byte 0 is rewritten, bytes 1 to 6 and 19 to
// 36 are copied, and the CRC is dropped. The six 16-bit gyro range slots from byte 7 are reordered
// into pitch, yaw, roll pairs.
TEST(BluetoothFeature, DualShock4CalibrationBecomesReport0x02WithItsGyroRangesInUSBOrder) {
    const auto& ds4 = dualShock4();
    const auto mapping = ds4.feature(0x02);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->bluetoothID, 0x05);
    EXPECT_EQ(ds4.fullReportSwitch().bluetoothID, 0x05);

    // Biases 0x0101.., then pitch+, yaw+, roll+, pitch-, yaw-, roll- as 1..6, then the rest.
    Bytes bluetooth(41, 0);
    bluetooth[0] = 0x05;
    for (std::size_t i = 1; i < 7; ++i) bluetooth[i] = std::uint8_t(0xB0 + i);
    // Each slot is two bytes, the low one its Bluetooth slot number 1 to 6 and the high one 0x10,
    // so a moved slot is known by its low byte.
    for (std::size_t slot = 0; slot < 6; ++slot) {
        bluetooth[7 + 2 * slot] = std::uint8_t(slot + 1);
        bluetooth[8 + 2 * slot] = 0x10;
    }
    // Bytes 19 to 36 must arrive unchanged, and bytes 37 to 40 then take the CRC.
    for (std::size_t i = 19; i < 37; ++i) bluetooth[i] = std::uint8_t(0xC0 + i);
    sealCRC(kFeaturePrefix, bluetooth);

    const auto usb = featureToUSB(ds4, *mapping, bluetooth);
    ASSERT_EQ(usb.verdict, Verdict::translated);
    ASSERT_EQ(usb.report.size(), 37u);
    EXPECT_EQ(usb.report[0], 0x02);
    EXPECT_TRUE(std::equal(bluetooth.begin() + 1, bluetooth.begin() + 7, usb.report.begin() + 1));
    // pitch+, pitch-, yaw+, yaw-, roll+, roll-
    const std::uint8_t order[] = {1, 4, 2, 5, 3, 6};
    // USB slot 1 should hold pitch-, which Bluetooth had in slot 4, so its low byte reads 4, while
    // each high byte stays 0x10.
    for (std::size_t slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(usb.report[7 + 2 * slot], order[slot]) << slot;
        EXPECT_EQ(usb.report[8 + 2 * slot], 0x10) << slot;
    }
    EXPECT_TRUE(std::equal(bluetooth.begin() + 19, bluetooth.begin() + 37, usb.report.begin() + 19));
}

}  // namespace
}  // namespace tessavane::bluetooth
