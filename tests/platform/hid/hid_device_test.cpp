/*
 * Checks the derived views that a HID device gives from its raw properties: the display name, zero
 * or dash defaults, the input buffer size and the USB test. Each case builds a fresh fake device
 * from hand-set HIDProperties.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_hid.h"

namespace tessavane {
namespace {

// Registry ID 1 is arbitrary; only the properties matter to these views.
std::shared_ptr<FakeHIDDevice> withProperties(HIDProperties p) { return std::make_shared<FakeHIDDevice>(p, 1); }

// Product wins when non-empty; otherwise manufacturer plus the product ID as four upper-case hex
// digits; otherwise "HID" with vendor:product, missing IDs printed as 0000.
TEST(HidDeviceViews, DisplayNameFallsBackFromProductToManufacturerToIDs) {
    struct Case {
        std::optional<std::string> product, manufacturer;
        std::optional<std::int64_t> vendor, productID;
        std::string expected;
    };
    const Case cases[] = {
        {"DualSense Wireless Controller", "Sony", 0x054C, 0x0CE6, "DualSense Wireless Controller"},
        {"", "ACME", 0x054C, 0x0CE6, "ACME 0CE6"},
        {std::nullopt, "ACME", 0x1, 0xA, "ACME 000A"},
        {"", "", 0x054C, 0x0CE6, "HID 054C:0CE6"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "HID 0000:0000"},
    };
    for (const auto& c : cases) {
        HIDProperties p;
        p.product = c.product;
        p.manufacturer = c.manufacturer;
        p.vendorID = c.vendor;
        p.productID = c.productID;
        EXPECT_EQ(withProperties(p)->displayName(), c.expected);
    }
}

TEST(HidDeviceViews, MissingPropertiesReadAsZeroDashOrTheDefaultPair) {
    auto bare = withProperties({});
    EXPECT_EQ(bare->vendorID(), 0);
    EXPECT_EQ(bare->locationID(), 0);
    EXPECT_EQ(bare->interfaceNumber(), 0);
    EXPECT_EQ(bare->manufacturerText(), "—");
    EXPECT_EQ(bare->transportText(), "—");
    // No usage properties still give one pair {0, 0}, never an empty list.
    EXPECT_EQ(bare->usagePairs(), (std::vector<HIDUsagePair>{{0, 0}}));
    EXPECT_FALSE(bare->isBuiltIn());
}

// The buffer is the larger of maxInputReportSize and 64, so a missing or zero size gives 64 and 65
// stays 65.
TEST(HidDeviceViews, InputBufferIsAtLeast64) {
    for (auto [size, expected] : {std::pair<std::optional<std::int64_t>, std::size_t>{std::nullopt, 64},
                                  {0, 64}, {64, 64}, {65, 65}, {78, 78}}) {
        HIDProperties p;
        p.maxInputReportSize = size;
        EXPECT_EQ(withProperties(p)->inputBufferSize(), expected);
    }
}

// USB needs both the transport to equal "USB" ignoring case and a USB parent above it; "USB-C"
// fails because the whole text must match.
TEST(HidDeviceViews, UsbMeansTheTransportSaysSoAndAUSBDeviceIsAbove) {
    for (auto [transport, parent, expected] : {std::tuple<const char*, bool, bool>{"USB", true, true},
                                               {"usb", true, true},
                                               {"USB", false, false},
                                               {"Bluetooth", true, false},
                                               {"USB-C", true, false}}) {
        HIDProperties p;
        p.transport = transport;
        auto device = withProperties(p);
        device->setUSBParent(parent);
        EXPECT_EQ(device->isUSB(), expected) << transport << " " << parent;
    }
}

}  // namespace
}  // namespace tessavane
