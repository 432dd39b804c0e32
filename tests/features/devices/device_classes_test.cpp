/*
 * Checks the small classification helpers of the devices feature. It covers how a list of HID
 * usage pairs picks a category, and how that category round-trips through its raw string and
 * whether it warns about double input. It also covers which fake devices are eligible for
 * forwarding, which vendor and product IDs carry a profile, and how a device identity treats its
 * serial. Every case is built from plain values or FakeHIDDevice, so the results depend only on
 * the helpers themselves.
 */
#include <gtest/gtest.h>

#include "features/devices/device_category.h"
#include "features/devices/device_eligibility.h"
#include "features/devices/device_profile.h"
#include "features/devices/hid_identity.h"
#include "platform/fake/fake_hid.h"

namespace tessavane {
namespace {

// Reading the table: on page 1, usage 6 gives keyboard even next to 5, and usage 1 next to 5 gives
// pointer, so 5 loses to either. Usages 4, 5 and 8 alone give gamepad, 7 gives keyboard and 2
// gives pointer. The same usage numbers on any other page, a zero pair or an empty list all give
// other.
TEST(DevicesCategory, GenericDesktopUsagesDecideWithKeyboardFirst) {
    struct Case {
        std::vector<HIDUsagePair> pairs;
        DeviceCategory expected;
    };
    const Case cases[] = {
        {{{1, 5}, {1, 6}}, DeviceCategory::keyboard},
        {{{1, 5}}, DeviceCategory::gamepad},
        {{{1, 4}}, DeviceCategory::gamepad},
        {{{1, 8}}, DeviceCategory::gamepad},
        {{{1, 7}}, DeviceCategory::keyboard},
        {{{1, 2}}, DeviceCategory::pointer},
        {{{1, 1}, {1, 5}}, DeviceCategory::pointer},
        {{{12, 1}}, DeviceCategory::other},
        {{{12, 6}, {13, 2}}, DeviceCategory::other},  // the same numbers on other pages mean nothing
        {{{0, 0}}, DeviceCategory::other},
        {{}, DeviceCategory::other},
    };
    // The expected category's raw value is streamed so a failing row names which case broke.
    for (const auto& c : cases) EXPECT_EQ(DeviceCategory::of(c.pairs), c.expected) << c.expected.rawValue();
}

TEST(DevicesCategory, RawValuesAndDoubleInputWarnings) {
    for (auto value : {DeviceCategory::gamepad, DeviceCategory::keyboard, DeviceCategory::pointer,
                       DeviceCategory::other}) {
        // Every category's raw string must parse back to an equal category, while an unknown
        // string such as "mouse" yields an empty result rather than some fallback category.
        DeviceCategory category(value);
        EXPECT_EQ(DeviceCategory::fromRawValue(category.rawValue()), category);
    }
    EXPECT_EQ(DeviceCategory(DeviceCategory::pointer).rawValue(), "pointer");
    EXPECT_FALSE(DeviceCategory::fromRawValue("mouse"));
    // Only keyboard and pointer warn about double input; gamepad and other do not.
    EXPECT_TRUE(DeviceCategory(DeviceCategory::keyboard).warnsAboutDoubleInput());
    EXPECT_TRUE(DeviceCategory(DeviceCategory::pointer).warnsAboutDoubleInput());
    EXPECT_FALSE(DeviceCategory(DeviceCategory::gamepad).warnsAboutDoubleInput());
    EXPECT_FALSE(DeviceCategory(DeviceCategory::other).warnsAboutDoubleInput());
}

// The rows fix the order of the checks. A built-in device is builtIn whatever its transport or
// IDs. Otherwise a transport of "USB" in any case is eligible only with a USB parent. Otherwise a
// Bluetooth transport in any case is eligible only for the four listed Sony product IDs.
// Everything else, including a missing transport or those IDs over I2C, is notUSB.
TEST(DevicesEligibility, BuiltInFirstThenUSBTransportWithAUSBDeviceAboveOrAKnownControllerOnBluetooth) {
    struct Case {
        const char* what;
        std::optional<std::string> transport;
        bool builtIn;
        bool usbParent;
        DeviceEligibility expected;
        // Zero by default, so the rows that give no IDs match no known controller.
        std::int64_t vendorID = 0;
        std::int64_t productID = 0;
    };
    const Case cases[] = {
        {"USB pad", "USB", false, true, DeviceEligibility::eligible},
        {"lower-case usb", "usb", false, true, DeviceEligibility::eligible},
        {"Bluetooth pad", "Bluetooth", false, false, DeviceEligibility::notUSB},
        {"USB without a USB device above", "USB", false, false, DeviceEligibility::notUSB},
        {"no transport", std::nullopt, false, true, DeviceEligibility::notUSB},
        {"built-in USB keyboard", "USB", true, true, DeviceEligibility::builtIn},
        {"built-in I2C touchpad", "I2C", true, false, DeviceEligibility::builtIn},
        // The controllers whose wired form the program carries are forwarded from Bluetooth too.
        {"DualSense on Bluetooth", "Bluetooth", false, false, DeviceEligibility::eligible, 0x054C, 0x0CE6},
        {"DualSense Edge on Bluetooth", "bluetooth", false, false, DeviceEligibility::eligible, 0x054C, 0x0DF2},
        {"DualShock 4 on Bluetooth", "Bluetooth", false, false, DeviceEligibility::eligible, 0x054C, 0x05C4},
        {"second DualShock 4 on Bluetooth", "Bluetooth", false, false, DeviceEligibility::eligible, 0x054C, 0x09CC},
        {"another Sony pad on Bluetooth", "Bluetooth", false, false, DeviceEligibility::notUSB, 0x054C, 0x0268},
        {"DualSense IDs over I2C", "I2C", false, false, DeviceEligibility::notUSB, 0x054C, 0x0CE6},
        {"built-in DualSense on Bluetooth", "Bluetooth", true, false, DeviceEligibility::builtIn, 0x054C, 0x0CE6},
    };
    for (const auto& c : cases) {
        HIDProperties p;
        p.transport = c.transport;
        p.builtIn = c.builtIn;
        p.vendorID = c.vendorID;
        p.productID = c.productID;
        auto device = std::make_shared<FakeHIDDevice>(p, 1);
        // The parent flag is held by the fake device rather than in HIDProperties, so it is set
        // after construction.
        device->setUSBParent(c.usbParent);
        EXPECT_EQ(DeviceEligibility::of(*device), c.expected) << c.what;
    }
}

// A profile needs both the vendor 0x054C and one of the product IDs 0x0CE6 or 0x0DF2; the same
// product ID under another vendor has none. The device overload must agree with the ID overload
// for the fake DualSense.
TEST(DevicesProfile, OnlyTheDualSenseAndItsEdgeHaveOne) {
    EXPECT_TRUE(DeviceProfile::matching(0x054C, 0x0CE6));
    EXPECT_TRUE(DeviceProfile::matching(0x054C, 0x0DF2));
    EXPECT_FALSE(DeviceProfile::matching(0x054C, 0x05C4));  // DualShock 4
    EXPECT_FALSE(DeviceProfile::matching(0x045E, 0x0CE6));
    EXPECT_TRUE(DeviceProfile::matching(*FakeHIDDevice::dualSense(1, 1)));

    const auto& profile = DeviceProfile::dualSense();
    EXPECT_EQ(profile.name, "DualSense");
    EXPECT_EQ(rawValue(profile.kind), "dualSense");
    // The feature reports are compared as an ordered list of (id, length) pairs, so their order in
    // the profile is part of what is checked.
    ASSERT_EQ(profile.featureReports.size(), 3u);
    std::vector<std::pair<int, std::size_t>> reports;
    for (auto r : profile.featureReports) reports.emplace_back(r.id, r.length);
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::size_t>>{{0x20, 64}, {0x09, 20}, {0x05, 41}}));
    // A zeroed 64-byte buffer whose byte 0 is 0x01 is enough for the profile's parser to return a
    // value.
    Bytes report(64, 0);
    report[0] = 0x01;
    EXPECT_TRUE(profile.parse(report));
}

TEST(DevicesIdentity, AnEmptySerialIsNoSerial) {
    auto withSerial = FakeHIDDevice::dualSense(1, 1, 0, "A1");
    auto empty = FakeHIDDevice::dualSense(2, 2, 0, "");
    auto none = FakeHIDDevice::dualSense(3, 3);
    EXPECT_EQ(identityOf(*withSerial).serial, "A1");
    // The serial "" and no serial at all give equal identities, so the description falls back to
    // upper-case VID:PID with no third part.
    EXPECT_EQ(identityOf(*empty), identityOf(*none));
    EXPECT_NE(identityOf(*withSerial), identityOf(*none));
    EXPECT_EQ(identityOf(*none).description(), "054C:0CE6");
}

}  // namespace
}  // namespace tessavane
