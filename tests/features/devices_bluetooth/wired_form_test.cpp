// A DualSense on Bluetooth (the fake platform's) seen through its wired form.
#include <gtest/gtest.h>

#include "features/devices/bluetooth/bluetooth_reports.h"
#include "features/devices/bluetooth/wired_form.h"
#include "features/devices/gamepad_output.h"
#include "features/devices/hid_identity.h"
#include "platform/fake/fake_hid.h"
#include "platform/hid_run_loop_thread.h"

namespace tessavane::bluetooth {
namespace {

// Builds a Bluetooth-length input report with ID 0x31 whose byte 2 carries the left stick x, then
// seals its CRC under kInputPrefix so the wired form accepts it. The reading test finds that byte
// again at USB offset 1, so inputReport(2) must show up as a 2 in byte 1.
Bytes inputReport(std::uint8_t leftX) {
    Bytes report(kBluetoothReportLength, 0);
    report[0] = 0x31;
    report[2] = leftX;
    sealCRC(kInputPrefix, report);
    return report;
}

// Each test gets its own fake Bluetooth controller with registry ID 7 and its wrapper; the first
// test checks that the two are different objects.
class WiredFormTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeHIDDevice> wireless = FakeHIDDevice::bluetoothDualSense(7, 0x77, "a0:b1:c2:d3:e4:f5");
    std::shared_ptr<HIDDevice> wired = wiredForm(wireless);
};

// wiredForm is a pass-through for everything but a known controller on Bluetooth. An already
// wrapped device, a USB pad and an unknown Bluetooth device each come back as the very same
// pointer.
TEST_F(WiredFormTest, OnlyKnownControllersOnBluetoothAreDressedAsWired) {
    ASSERT_NE(wired, wireless);
    EXPECT_EQ(wiredForm(wired), wired) << "never twice";
    std::shared_ptr<HIDDevice> usb = FakeHIDDevice::dualSense(8, 0x88);
    EXPECT_EQ(wiredForm(usb), usb);
    HIDProperties keyboard;
    keyboard.vendorID = 0x05AC;
    keyboard.productID = 0x0255;
    keyboard.transport = "Bluetooth";
    std::shared_ptr<HIDDevice> other = std::make_shared<FakeHIDDevice>(keyboard, 9);
    EXPECT_EQ(wiredForm(other), other);
}

// The wrapper shows the USB model's report, device and configuration descriptors and a 48-byte
// output size, while it keeps the radio's transport text and registry ID 7. The writes that reach
// the radio are 78 bytes.
TEST_F(WiredFormTest, ShowsTheUSBModelButKeepsItsTransportAndIsOneIdentityWithTheCable) {
    const auto& m = *WiredModel::find(0x054C, 0x0CE6);
    EXPECT_EQ(wired->reportDescriptor(), m.reportDescriptor());
    EXPECT_EQ(wired->transportText(), "Bluetooth");
    EXPECT_EQ(wired->registryID(), 7u);
    EXPECT_EQ(wired->properties().maxOutputReportSize, 48);
    const auto descriptors = wired->readUSBDescriptors();
    EXPECT_EQ(descriptors.device, m.deviceDescriptor());
    EXPECT_EQ(descriptors.configuration, m.configurationDescriptor());
    EXPECT_FALSE(descriptors.error);
    // The radio address is not a serial the cable would show.
    EXPECT_EQ(identityOf(*wired), identityOf(*FakeHIDDevice::dualSense(8, 0x88)));
}

// Opening reads feature report 0x05 once. The fake is then made to fail its next open, and the
// reopen returns that error with no second read recorded, so the read only follows a successful
// open.
TEST_F(WiredFormTest, OpeningAsksForTheCalibrationThatSwitchesToTheFullReport) {
    ASSERT_EQ(wired->open(), kIOReturnSuccess);
    EXPECT_EQ(wireless->featureReads(), (std::vector<std::uint8_t>{0x05}));
    wireless->failOpen(kIOReturnExclusiveAccess);
    wired->close();
    EXPECT_EQ(wired->open(), kIOReturnExclusiveAccess);
    EXPECT_EQ(wireless->featureReads().size(), 1u) << "nothing is asked of a device that did not open";
}

TEST_F(WiredFormTest, FeatureReportsAreReadOverBluetoothAndHandedOverInUSBForm) {
    ASSERT_EQ(wired->open(), kIOReturnSuccess);
    // Feature reads go out over the radio and come back at the requested length with the ID in
    // byte 0 and the last four bytes zero.
    const auto pairing = wired->featureReport(0x09, 20);
    ASSERT_EQ(pairing.status, kIOReturnSuccess);
    ASSERT_EQ(pairing.data.size(), 20u);
    EXPECT_EQ(pairing.data[0], 0x09);
    EXPECT_EQ(pairing.data[1], 0x0A);  // the fake's contents: ID + position
    EXPECT_EQ(Bytes(pairing.data.end() - 4, pairing.data.end()), Bytes(4, 0));

    // A report filled with 0x09 bytes is refused with a non-success status; the exact code is left
    // open.
    Bytes damaged(20, 0x09);
    wireless->setFeatureReport(0x09, damaged);
    EXPECT_NE(wired->featureReport(0x09, 20).status, kIOReturnSuccess);
    // An error from the radio passes through unchanged, and ID 0x7F gives kIOReturnUnsupported.
    wireless->failFeatureReport(0x20, kIOReturnNotResponding);
    EXPECT_EQ(wired->featureReport(0x20, 64).status, kIOReturnNotResponding);
    EXPECT_EQ(wired->featureReport(0x7F, 64).status, kIOReturnUnsupported);
}

// Each USB output report leaves as a 78-byte Bluetooth write with ID 0x31, a valid CRC under
// kOutputPrefix and a sequence tag in the high nibble of byte 1: 0x00, 0x10, 0x20 for writes 0 to
// 2. An input report and an empty buffer are refused with kIOReturnBadArgument and are never
// written, which is why exactly three writes are expected.
TEST_F(WiredFormTest, OutputReportsLeaveAsSealedBluetoothReportsWithARunningSequence) {
    ASSERT_EQ(wired->open(), kIOReturnSuccess);
    GamepadOutput output;
    output.lightbar = GamepadOutput::Color{0, 255, 0};
    const auto usb = output.encoded();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(wired->setReport(usb), kIOReturnSuccess);
    EXPECT_EQ(wired->setReport(inputReport(1)), kIOReturnBadArgument);
    EXPECT_EQ(wired->setReport(Bytes{}), kIOReturnBadArgument);

    const auto writes = wireless->writes();
    ASSERT_EQ(writes.size(), 3u);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        ASSERT_EQ(writes[i].size(), 78u);
        EXPECT_EQ(writes[i][0], 0x31);
        EXPECT_EQ(writes[i][1], std::uint8_t(i << 4)) << "sequence tag of write " << i;
        EXPECT_TRUE(hasValidCRC(kOutputPrefix, writes[i])) << i;
        // The USB payload is checked at an offset of 3 into the Bluetooth write.
        EXPECT_EQ(writes[i][3 + 44], 0) << "light bar red";
        EXPECT_EQ(writes[i][3 + 45], 255) << "light bar green";
    }
}

// Five reports are fed in: valid 1, a copy with one bit flipped in byte 20, a copy cut to 60
// bytes, a 10-byte USB-style report and valid 2. Only the two valid ones come out, as 64-byte USB
// reports. The drop count is 2, so the short USB-style report is ignored without being counted.
TEST_F(WiredFormTest, ReadingHandsOnUSBReportsAndCountsWhatArrivedShortOrDamaged) {
    HIDRunLoopThread thread;
    thread.start("tessavane.test");
    std::vector<Bytes> seen;
    ASSERT_EQ(wired->open(), kIOReturnSuccess);
    wired->startReading(thread, [&](ByteView report) { seen.emplace_back(report.begin(), report.end()); });

    auto damaged = inputReport(3);
    damaged[20] ^= 0x01;
    auto cut = inputReport(4);
    cut.resize(60);
    for (auto report : {inputReport(1), damaged, cut, Bytes{0x01, 0x80, 0x80, 0x80, 0x80, 0x08, 0, 0, 0, 0},
                        inputReport(2)})
        ASSERT_TRUE(wireless->deliverInput(report));
    // An empty task through sync lets the reading thread catch up before the counts are checked.
    thread.sync([] {});

    ASSERT_EQ(seen.size(), 2u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].size(), 64u);
        EXPECT_EQ(seen[i][0], 0x01);
        EXPECT_EQ(seen[i][1], i + 1) << "left stick x";
    }
    // reportsDropped is a member of WiredForm, so the wrapper is cast to reach it.
    EXPECT_EQ(static_cast<WiredForm&>(*wired).reportsDropped(), 2u);
    // Teardown runs in order: reading stops, then the device closes, then the thread stops.
    wired->stopReading();
    wired->close();
    thread.stop();
}

}  // namespace
}  // namespace tessavane::bluetooth
