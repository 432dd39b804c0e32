/*
 * Exercises DeviceProbe::run, the diagnostic walk over one HID device, and DeviceProbe::pick,
 * which chooses that device. The DevicesDiagProbe fixture holds a fake platform and a FakePace.
 * Each test adds fake devices and scripts pace.onSleep so that reports arrive during particular
 * pauses of the probe, numbered in the order they are called. Expectations compare whole lines or
 * sections of output, the list of sleep durations and the reports written to the device, and most
 * tests end by checking that the device was closed. Cases cover a working DualSense, a still
 * controller, failed opens, blocked writes, a device without a profile, eligibility notes,
 * Bluetooth framing and device selection.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/devices/bluetooth/bluetooth_reports.h"
#include "features/devices/bluetooth/wired_model.h"
#include "features/devices/device_probe.h"
#include "features/devices/diagnostics/device_diagnostics.h"
#include "features/devices/gamepad_state.h"
#include "features/devices_diag/diag_fixtures.h"
#include "text/l.h"

namespace tessavane {
namespace {

using testing::DualSenseInput;
using testing::FakePace;
using testing::dualSenseReport;
using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

// Builds a zero-filled report of length bytes, with id at byte 0 and the text from byte 1 on. The
// caller must keep text.size() below length.
Bytes featureWithText(std::uint8_t id, std::size_t length, const std::string& text) {
    Bytes data(length, 0);
    data[0] = id;
    std::copy(text.begin(), text.end(), data.begin() + 1);
    return data;
}

class DevicesDiagProbe : public ::testing::Test {
protected:
    // English is selected so that the L::t lookups and the literal expected strings agree.
    void SetUp() override { L::select(AppLanguage::en); }

    Lines probe(const std::optional<std::string>& selector = std::nullopt) {
        Lines lines;
        // The 3 is the reading time: it appears as the "3 s" header and as the first sleep.
        DeviceProbe::run(platform, 3, selector, [&](const std::string& line) { lines.push_back(line); }, pace);
        return lines;
    }

    // The lines from the one that starts with `first`, `count` of them.
    static Lines section(const Lines& lines, const std::string& first, std::size_t count) {
        auto it = std::find(lines.begin(), lines.end(), first);
        // A missing line comes back as one marker line naming it, so a failing EXPECT_EQ shows
        // which line was absent.
        if (it == lines.end()) return {"<no line " + first + ">"};
        // The range is clipped at the end of lines, so fewer than count lines may come back.
        auto end = std::min(lines.end(), it + std::ptrdiff_t(count));
        return Lines(it, end);
    }

    FakeHIDPlatform platform;
    FakePace pace;
};

TEST_F(DevicesDiagProbe, AWorkingDualSenseFromDescriptorsThroughWriting) {
    auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
    // The build date and time are stored run together, and the probe must print them split as "Jun
    // 10 2021 10:12:13".
    pad->setFeatureReport(0x20, featureWithText(0x20, 64, "Jun 10 202110:12:13"));
    Bytes mac(20, 0);
    mac[0] = 0x09;
    // Bytes 1 to 6 become 0x11, 0x22 … 0x66, and the probe prints them reversed as
    // 66:55:44:33:22:11.
    for (int i = 1; i <= 6; ++i) mac[i] = std::uint8_t(0x11 * i);
    pad->setFeatureReport(0x09, mac);
    // Makes feature 0x05 fail, so its line reads FAILED with the platform error.
    pad->failFeatureReport(0x05, kIOReturnUnsupported);
    // The keyboard is added first, yet with no selector the probe still examines the DualSense.
    platform.add(FakeHIDDevice::usb(3, 0x046D, 0xC31C, "USB Keyboard", {1, 6}, 0x3140000));
    platform.add(pad);

    DualSenseInput last;
    last.sequence = 14;
    last.lx = 0xFF;
    last.ly = 0x00;
    last.r2 = 200;
    last.dpadAndFace = 0x21;  // up-right, cross
    last.gyroX = 1;
    last.gyroY = -2;
    last.gyroZ = 3;
    pace.onSleep = [&](int index, double) {
        if (index == 0) {  // reading input: the counter skips 12
            // Sequences 10, 11 and 13, then 14, give one gap. The three 0.004 s advances span
            // 0.012 s over four reports, and 4 / 0.012 s is the 250.0 Hz line.
            for (std::uint8_t sequence : {10, 11, 13}) {
                DualSenseInput in;
                in.sequence = sequence;
                ASSERT_TRUE(pace.deliver(*pad, dualSenseReport(in)));
                pace.advance(0.004);
            }
            ASSERT_TRUE(pace.deliver(*pad, dualSenseReport(last)));
        }
        // Indices 4 and 5 are the two 0.4 s pauses. gyroX alternating 0 and 2 has a standard
        // deviation of 1.0, and 100 and 900 gives 400.0. That difference is what the probe reads
        // as the motors' shake.
        if (index == 4 || index == 5) {  // at rest, then under rumble
            for (int i = 0; i < 20; ++i) {
                DualSenseInput in;
                in.gyroX = std::int16_t(index == 4 ? (i % 2) * 2 : 100 + (i % 2) * 800);
                ASSERT_TRUE(pace.deliver(*pad, dualSenseReport(in)));
            }
        }
    };

    const auto lines = probe();
    const auto ok = IOKitError::describe(kIOReturnSuccess);
    // The battery text is taken from the parser itself, so this test does not fix its wording.
    const auto battery = GamepadState::parse(dualSenseReport(last))->batteryDescription();
    const Lines expected{
        "",
        "device:          DualSense Wireless Controller",
        "manufacturer:    Sony Interactive Entertainment",
        "kind:            " + L::t("device.category.gamepad"),
        "profile:         DualSense",
        "transport:       USB",
        "VID/PID:         0x054C / 0x0CE6",
        "version:         0x0100",
        "serial number:   none (iSerial = 0)",
        "identity:        054C:0CE6",
        "locationID:      0x3200000  interface 0",
        "report sizes:    input 64, output 48, feature 64",
        "",
        "— descriptors (no open, no privileges) —",
        "HID report descriptor: 13 bytes  [05 01 09 05 A1 01 75 08 95 01 81 02 C0]",
        "device descriptor:     18 bytes   [12 01 00 02 00 00 00 40 4C 05 E6 0C 00 01 01 02 …]",
        "  from the descriptor: idVendor 0x054C, idProduct 0x0CE6, bcdDevice 0x0100, iSerial 0",
        "config descriptor:     34 bytes  [09 02 22 00 01 01 00 C0 FA 09 04 00 00 01 03 00 …]",
        "total for DEV_ATTACH:  65 bytes",
        "",
        "open (kIOHIDOptionsTypeNone): " + ok,
        "",
        "— reading input reports, 3 s —",
        "reports: 4 in 0.012 s → 250.0 Hz",
        "report lengths: 64",
        "report id: 0x01",
        "gaps in the counter: 1",
        "stick L: x +1.00  y +1.00  (raw 255   0)",
        "stick R: x +0.00  y -0.00  (raw 128 128)",
        "triggers: L2 0  R2 200",
        "d-pad: ↗  (upRight)",
        "buttons: ✕",
        "gyro:          x 1  y -2  z 3",
        "accelerometer: x 0  y 0  z 0",
        "sensor timestamp: 0",
        "touchpad 1: no touch",
        "touchpad 2: no touch",
        "battery: " + battery + "  (level 0, status 0x0)",
        "",
        "— feature reports —",
        "0x20 firmware: 64 bytes (expected 64)  [20 4A 75 6E 20 31 30 20 32 30 32 31 31 30 3A 31 …]",
        "     firmware build: Jun 10 2021 10:12:13",
        "0x09 MAC addresses: 20 bytes (expected 20)  [09 11 22 33 44 55 66 00 00 00 00 00 00 00 00 00 …]",
        "     controller MAC: 66:55:44:33:22:11",
        "0x05 gyro calibration: FAILED 0xE00002C7 kIOReturnUnsupported",
        "",
        "— output report 0x02 write test —",
        "WATCH THE CONTROLLER: the lighting and the rumble should change from here on.",
        "report length: 48 bytes (ID 0x02 + 47)",
        "IOHIDDeviceSetReport → " + ok,
        "NOW: the light bar should be RED (1 s)",
        "NOW: the light bar should be GREEN (1 s) — " + ok,
        "NOW: the light bar should be BLUE (1 s) — " + ok,
        "NOW: a short RUMBLE, 0.4 s — " + ok,
        "rumble off, light bar dimmed — " + ok,
        "",
        "gyro at rest: σ 1.0 (20 reports), under rumble: σ 400.0 (20 reports)",
        "rumble confirmed by instrument: the gyro registered the shake from the motors.",
        "",
        "WRITING WORKS: all 5 SetReport calls succeeded, and the effect was confirmed.",
    };
    EXPECT_EQ(lines, expected);
    // One 3 s read, one second for each light bar colour, then the two 0.4 s gyro windows.
    EXPECT_THAT(pace.sleeps(), ElementsAre(3, 1, 1, 1, 0.4, 0.4));

    const auto writes = pad->writes();
    ASSERT_EQ(writes.size(), 5u);
    // Bytes 45 to 47 of each USB output report carry the light bar's red, green and blue values.
    auto lightbar = [](const Bytes& w) { return std::vector<int>{w[45], w[46], w[47]}; };
    EXPECT_EQ(lightbar(writes[0]), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(lightbar(writes[1]), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(lightbar(writes[2]), (std::vector<int>{0, 0, 255}));
    // Write 3 is the rumble, with 160 in bytes 3 and 4. Write 4 clears byte 3, sets byte 44 to
    // 0x04 and dims the light bar to (0, 20, 80).
    EXPECT_EQ(writes[3][3], 160);
    EXPECT_EQ(writes[3][4], 160);
    EXPECT_EQ(writes[4][3], 0);
    EXPECT_EQ(writes[4][44], 0x04);
    EXPECT_EQ(lightbar(writes[4]), (std::vector<int>{0, 20, 80}));
    EXPECT_FALSE(pad->isOpen());
    EXPECT_FALSE(pad->isReading());
}

TEST_F(DevicesDiagProbe, AStillControllerLeavesTheRumbleUnconfirmed) {
    auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
    platform.add(pad);
    // Reports with no motion give σ 0.0 in both windows, so the rumble stays unconfirmed even
    // though every write succeeded.
    pace.onSleep = [&](int index, double) {
        if (index == 4 || index == 5)
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(pace.deliver(*pad, dualSenseReport({})));
    };
    const auto lines = probe();
    // Asking for 6 lines but expecting 5 checks that these lines end the output, since section
    // clips at the end.
    EXPECT_EQ(section(lines, "gyro at rest: σ 0.0 (20 reports), under rumble: σ 0.0 (20 reports)", 6),
              (Lines{"gyro at rest: σ 0.0 (20 reports), under rumble: σ 0.0 (20 reports)",
                     "the gyro saw no shake — either the controller was lying still, or the motor did nothing.", "",
                     "WRITING WORKS: all 5 SetReport calls succeeded.",
                     "If the light bar did not change: the report was accepted but had no effect — please report "
                     "that."}));
}

TEST_F(DevicesDiagProbe, AFailedOpenSaysWhatToDoAndStops) {
    struct Case {
        IOReturn status;
        const char* hintKey;
        const char* mustMention;
    };
    // mustMention pins a word the hint has to contain, so a reworded translation must still name
    // Steam or the rules file.
    for (const Case& c : {Case{kIOReturnExclusiveAccess, "iokit.busy", "Steam"},
                          Case{kIOReturnNotPrivileged, "iokit.notPermitted", "70-tessavane-controllers.rules"}}) {
        SCOPED_TRACE(IOKitError::describe(c.status));
        // Each case gets a fresh platform, so devices do not carry over between cases.
        FakeHIDPlatform devices;
        auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
        pad->failOpen(c.status);
        devices.add(pad);
        Lines lines;
        DeviceProbe::run(devices, 3, std::nullopt, [&](const std::string& line) { lines.push_back(line); }, pace);

        ASSERT_GE(lines.size(), 3u);
        const Lines tail(lines.end() - 3, lines.end());
        EXPECT_EQ(tail, (Lines{"open (kIOHIDOptionsTypeNone): " + IOKitError::describe(c.status),
                               "what to do: " + L::t(c.hintKey),
                               "without an open device there is neither reading nor writing — no point going on"}));
        EXPECT_NE(tail[1].find(c.mustMention), std::string::npos);
        // The descriptors are read before opening, so they are still shown.
        EXPECT_THAT(lines, ::testing::Contains("total for DEV_ATTACH:  65 bytes"));
        // No writes and a closed device show that the probe stopped before its write test.
        EXPECT_TRUE(pad->writes().empty());
        EXPECT_FALSE(pad->isOpen());
    }
}

TEST_F(DevicesDiagProbe, ABlockedFirstWriteEndsTheWriteTestWithoutFurtherWrites) {
    auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
    // No reports are scripted, so the read finds nothing. The first refused SetReport ends the
    // write test, which is why only the 3 s read is ever slept.
    pad->failWrites(kIOReturnNotPrivileged);
    platform.add(pad);
    const auto lines = probe();
    EXPECT_EQ(section(lines, "— reading input reports, 3 s —", 2),
              (Lines{"— reading input reports, 3 s —",
                     "no reports arrived. The device is open but nothing is coming — check the cable."}));
    const Lines tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (Lines{"IOHIDDeviceSetReport → 0xE00002C1 kIOReturnNotPrivileged", "",
                           "WRITING IS BLOCKED. Adaptive triggers, lighting and rumble are unavailable.",
                           "what to do: " + L::t("iokit.notPermitted")}));
    EXPECT_EQ(pace.sleeps(), (std::vector<double>{3}));
    EXPECT_FALSE(pad->isOpen());
}

TEST_F(DevicesDiagProbe, ADeviceWithoutDescriptorsOrProfileIsStillExamined) {
    auto wheel = FakeHIDDevice::usb(5, 0x046D, 0xC24F, "Racing Wheel", {1, 4}, 0x1400000);
    // Without a report descriptor or readable USB descriptors, the probe prints the USB error
    // text, marks both descriptors as not read, and the total falls to 0 bytes.
    wheel->mutableProperties().reportDescriptor.reset();
    // A serial number becomes part of the identity, as in 046D:C24F:W-77.
    wheel->mutableProperties().serialNumber = "W-77";
    wheel->setDescriptors({std::nullopt, std::nullopt, "the USB device could not be read"});
    platform.add(wheel);
    pace.onSleep = [&](int index, double) {
        if (index == 0) {
            ASSERT_TRUE(pace.deliver(*wheel, Bytes{0x01, 0xAA}));
            ASSERT_TRUE(pace.deliver(*wheel, Bytes(40, 0x5C)));
        }
    };
    // "wheel" matches part of the product name.
    const auto lines = probe("wheel");
    EXPECT_THAT(lines, ::testing::Contains("profile:         none — forwarded as is, state cannot be decoded"));
    EXPECT_THAT(lines, ::testing::Contains("serial number:   W-77"));
    EXPECT_THAT(lines, ::testing::Contains("identity:        046D:C24F:W-77"));
    EXPECT_EQ(section(lines, "— descriptors (no open, no privileges) —", 6),
              (Lines{"— descriptors (no open, no privileges) —",
                     "HID report descriptor: property ReportDescriptor is not available",
                     "USB: the USB device could not be read", "device descriptor:     not read",
                     "config descriptor:     not read", "total for DEV_ATTACH:  0 bytes"}));
    // Reports of 2 and 40 bytes list both lengths, and their first bytes appear as report ids. The
    // last report is shown raw and cut with an ellipsis.
    EXPECT_EQ(section(lines, "report lengths: 2, 40", 4),
              (Lines{"report lengths: 2, 40", "report id: 0x01, 0x5C",
                     "last report: [5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C "
                     "5C 5C 5C 5C 5C 5C …]",
                     "State cannot be decoded: there is no profile for this model. Forwarding is unaffected."}));
    const Lines tail(lines.end() - 7, lines.end());
    EXPECT_EQ(tail,
              (Lines{"", "— feature reports —",
                     "There is no profile for this model — no feature report snapshots are sent.", "",
                     "— output report write test —",
                     "Skipped: the contents of an output report depend on the model, and there is no profile for "
                     "this one.",
                     "Forwarding is unaffected — DEV_OUT carries the report as it is, without looking inside."}));
    // The write test is skipped without a profile, so nothing is written.
    EXPECT_TRUE(wheel->writes().empty());
}

TEST_F(DevicesDiagProbe, AKeyboardCarriesTheDoubleInputWarningAndABluetoothPadTheIneligibilityNote) {
    HIDProperties bluetooth;
    // A pad whose wired form the program does not carry.
    bluetooth.vendorID = 0x057E;
    bluetooth.productID = 0x2009;
    bluetooth.product = "Wireless Controller";
    bluetooth.transport = "Bluetooth";
    bluetooth.usagePairs = {{1, 5}};
    auto pad = std::make_shared<FakeHIDDevice>(bluetooth, 9);
    // Without a USB parent the probe prints that none was found.
    pad->setUSBParent(false);
    platform.add(pad);
    platform.add(FakeHIDDevice::usb(3, 0x046D, 0xC31C, "USB Keyboard", {1, 6}, 0x3140000));

    auto lines = probe("wireless");
    ASSERT_FALSE(lines.empty());
    // The ineligibility note comes before every other line and says the diagnostics still run.
    EXPECT_EQ(lines[0], "NOTE: " + L::t("device.ineligible.notUSB") +
                            ". This device cannot be forwarded, but the diagnostics below still run.");
    EXPECT_THAT(lines, ::testing::Contains("USB: no parent IOUSBHostDevice"));

    // A lower-case VID:PID selects the keyboard, which carries the double-input warning.
    lines = probe("046d:c31c");
    EXPECT_THAT(lines, ::testing::Contains("DOUBLE INPUT:    " + L::t("device.warning.keyboard")));
}

TEST_F(DevicesDiagProbe, ADualSenseOnBluetoothIsExaminedAsThePcWillSeeIt) {
    auto pad = FakeHIDDevice::bluetoothDualSense(7, 0x4100, "a0:b1:c2:d3:e4:f5");
    platform.add(pad);
    // The controller's full report on Bluetooth: the USB report's state behind a tag byte, sealed.
    auto onAir = [](const DualSenseInput& in) {
        const auto usb = dualSenseReport(in);
        Bytes report(bluetooth::kBluetoothReportLength, 0);
        // The tag goes in byte 0, and the USB report without its id byte is copied in from byte 2,
        // leaving byte 1 zero. sealCRC is then applied with the input prefix.
        report[0] = 0x31;
        std::copy(usb.begin() + 1, usb.end(), report.begin() + 2);
        bluetooth::sealCRC(bluetooth::kInputPrefix, report);
        return report;
    };
    DualSenseInput last;
    last.sequence = 5;
    last.lx = 0xFF;
    last.dpadAndFace = 0x21;  // up-right, cross
    pace.onSleep = [&](int index, double) {
        if (index != 0) return;
        // Sequences 3, 4 and 5 are consecutive, so the counter shows no gaps.
        for (std::uint8_t sequence : {3, 4}) {
            DualSenseInput in;
            in.sequence = sequence;
            ASSERT_TRUE(pace.deliver(*pad, onAir(in)));
        }
        ASSERT_TRUE(pace.deliver(*pad, onAir(last)));
    };

    const auto lines = probe("054c:0ce6");
    const auto& model = *bluetooth::WiredModel::find(0x054C, 0x0CE6);
    // A Bluetooth pad is shown with the wired model's descriptors. The expected total is therefore
    // its report descriptor, plus the 18-byte device descriptor, plus its configuration
    // descriptor.
    const auto total = model.reportDescriptor().size() + 18 + model.configurationDescriptor().size();
    const Lines wanted{
        "transport:       Bluetooth",
        "identity:        054C:0CE6",
        "report sizes:    input 64, output 48, feature 64",
        fmt::format("HID report descriptor: {} bytes  [05 01 09 05 A1 01 85 01 09 30 09 31 09 32 09 35 …]",
                    model.reportDescriptor().size()),
        "  from the descriptor: idVendor 0x054C, idProduct 0x0CE6, bcdDevice 0x0100, iSerial 0",
        fmt::format("total for DEV_ATTACH:  {} bytes", total),
        "report lengths: 64",
        "report id: 0x01",
        "gaps in the counter: 0",
        "d-pad: ↗  (upRight)",
        "0x09 MAC addresses: 20 bytes (expected 20)  [09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 …]",
        "WRITING WORKS: all 5 SetReport calls succeeded.",
    };
    // Lines are checked for presence, not position.
    for (const auto& line : wanted) {
        EXPECT_THAT(lines, ::testing::Contains(line));
    }
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("NOTE:"))));

    const auto writes = pad->writes();
    ASSERT_EQ(writes.size(), 5u);
    // Every write is framed for Bluetooth: 78 bytes, the 0x31 tag at byte 0, and a checksum that
    // passes under the output prefix.
    for (const auto& write : writes) {
        EXPECT_EQ(write.size(), 78u);
        EXPECT_EQ(write[0], 0x31);
        EXPECT_TRUE(bluetooth::hasValidCRC(bluetooth::kOutputPrefix, write));
    }
    // The red value that sits at byte 45 on USB lands at byte 47 here.
    EXPECT_EQ(writes[0][3 + 44], 255) << "the first write turns the light bar red";
    EXPECT_FALSE(pad->isOpen());
}

TEST_F(DevicesDiagProbe, NoMatchingDeviceIsOneLine) {
    platform.add(FakeHIDDevice::dualSense(7, 0x3200000));
    // A name and a VID:PID that both miss produce the same single line and nothing more.
    EXPECT_EQ(probe("joystick"),
              Lines{"No HID devices found. Plug in a controller, a wheel or another USB device and try again."});
    EXPECT_EQ(probe("1234:5678"),
              Lines{"No HID devices found. Plug in a controller, a wheel or another USB device and try again."});
}

TEST(DevicesDiagPick, SelectorsAndTheDefaultChoice) {
    FakeHIDPlatform platform;
    HIDProperties builtIn;
    builtIn.product = "Internal DualSense Keyboard";
    builtIn.builtIn = true;
    platform.add(std::make_shared<FakeHIDDevice>(builtIn, 1));
    HIDProperties bluetooth;
    bluetooth.vendorID = 0x054C;
    bluetooth.productID = 0x0CE6;
    bluetooth.product = "DualSense over the air";
    bluetooth.transport = "Bluetooth";
    platform.add(std::make_shared<FakeHIDDevice>(bluetooth, 2));
    platform.add(FakeHIDDevice::usb(3, 0x046D, 0xC31C, "USB Keyboard", {1, 6}, 0x3140000));
    platform.add(FakeHIDDevice::dualSense(4, 0x3200000, 0, "SERIAL-A"));

    struct Case {
        std::optional<std::string> selector;
        std::uint64_t expected;  // 0: none
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, 4},           // a USB DualSense first
             {"", 4},
             {"054c:0ce6:XYZ", 4},        // the serial is not compared; USB before Bluetooth
             {"dual", 4},                 // part of the name, any case
             {"over THE air", 2},
             {"sony interactive", 4},     // the manufacturer
             {"046D:C31C", 3},
             {"internal", 0},             // built-in devices are never picked
             {"ffff:0001", 0},
         }) {
        SCOPED_TRACE(c.selector.value_or("<none>"));
        auto device = DeviceProbe::pick(platform, c.selector);
        // A registry id of 0 stands for no device picked.
        EXPECT_EQ(device ? device->registryID() : 0, c.expected);
    }

    FakeHIDPlatform onlyBluetooth;
    onlyBluetooth.add(std::make_shared<FakeHIDDevice>(builtIn, 1));
    onlyBluetooth.add(std::make_shared<FakeHIDDevice>(bluetooth, 2));
    // With no USB device left, the default falls back to the Bluetooth pad while still skipping
    // the built-in one.
    auto device = DeviceProbe::pick(onlyBluetooth, std::nullopt);
    EXPECT_EQ(device ? device->registryID() : 0, 2u);
}

}  // namespace
}  // namespace tessavane
