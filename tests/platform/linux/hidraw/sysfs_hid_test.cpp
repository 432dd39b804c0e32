/*
 * Enumerates the fake tree through HidrawPlatform and checks what the sysfs reader derives for
 * each hidraw node. That covers names, transport, IDs, built-in state, interface number, usages,
 * location and registry IDs, USB strings and the raw USB descriptors. Standalone tests cover
 * readUSBDescriptorsFile's length limits, usbLocationID's packing of port paths, and entries whose
 * files are missing.
 */
#include "platform/linux/hidraw/sysfs_hid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fake_sysfs.h"
#include "platform/linux/hidraw/hidraw_platform.h"

namespace fs = std::filesystem;

namespace tessavane {
namespace {

class HidSysfs : public ::testing::Test {
protected:
    void SetUp() override { testing::FakeSysfs::populate(tree); }

    // A fresh platform per call, so each call enumerates the tree as it stands.
    std::vector<std::shared_ptr<HIDDevice>> all() { return HidrawPlatform(tree.sysfs(), tree.dev()).findAll(); }

    testing::FakeSysfs tree;
};

TEST_F(HidSysfs, EnumeratesEveryNodeInKernelOrderWithItsProperties) {
    auto devices = all();
    ASSERT_EQ(devices.size(), 7u);

    struct Expect {
        std::string name;
        std::string transport;
        std::int64_t vendor, product;
        bool builtIn, usb;
        std::int64_t interfaceNumber;
        std::vector<HIDUsagePair> usages;
    };
    // Rows follow hidraw numbers, so the pad's interfaces come 3, 0, 2. The Bluetooth pad is not
    // USB although a USB adapter sits above it, and the touchpad and the hard-wired keyboard count
    // as built in.
    const Expect expected[] = {
        {"DualSense Wireless Controller", "USB", 0x054C, 0x0CE6, false, true, 3, {{1, 5}}},
        {"DualSense Wireless Controller", "USB", 0x054C, 0x0CE6, false, true, 0, {{1, 5}}},
        {"DualSense Wireless Controller", "USB", 0x054C, 0x0CE6, false, true, 2, {{1, 5}}},
        {"USB Keyboard", "USB", 0x046D, 0xC31C, false, true, 0, {{1, 6}}},
        {"Wireless Controller", "Bluetooth", 0x054C, 0x05C4, false, false, 0, {{1, 5}}},
        {"ELAN0001:00 04F3:3195", "I2C", 0x04F3, 0x3195, true, false, 0, {{0x0D, 5}, {1, 2}}},
        {"ITE Device(8910)", "USB", 0x048D, 0xC101, true, true, 0, {{1, 6}}},
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = *devices[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(d.displayName(), e.name);
        EXPECT_EQ(d.transportText(), e.transport);
        EXPECT_EQ(d.vendorID(), e.vendor);
        EXPECT_EQ(d.productID(), e.product);
        EXPECT_EQ(d.isBuiltIn(), e.builtIn);
        EXPECT_EQ(d.isUSB(), e.usb);
        EXPECT_EQ(d.interfaceNumber(), e.interfaceNumber);
        EXPECT_EQ(d.usagePairs(), e.usages);
        EXPECT_NE(d.locationID(), 0);
    }
}

TEST_F(HidSysfs, InterfacesOfOneDeviceShareALocationAndNobodyElseDoes) {
    auto devices = all();
    ASSERT_EQ(devices.size(), 7u);
    // Bus 3, port 2 as the other platform writes it; the keyboard behind a hub on port 1, port 4.
    EXPECT_EQ(devices[0]->locationID(), 0x03200000);
    EXPECT_EQ(devices[1]->locationID(), devices[0]->locationID());
    EXPECT_EQ(devices[2]->locationID(), devices[0]->locationID());
    EXPECT_EQ(devices[3]->locationID(), 0x03140000);
    std::map<std::int64_t, int> seen;
    for (const auto& d : devices) ++seen[d->locationID()];
    // Five locations: one shared by the pad's three interfaces, plus the keyboard, the Bluetooth
    // pad, the touchpad and the internal keyboard.
    EXPECT_EQ(seen.size(), 5u);

    // Every interface is its own entry.
    std::map<std::uint64_t, int> ids;
    for (const auto& d : devices) ++ids[d->registryID()];
    // Registry IDs are unique per node and never 0.
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(HidSysfs, StringsVersionAndSerialComeFromTheRightParent) {
    auto devices = all();
    const auto& pad = devices[0]->properties();
    EXPECT_EQ(pad.manufacturer, "Sony Interactive Entertainment");
    EXPECT_EQ(pad.versionNumber, 0x0100);
    // The pad has no serial file and an empty HID_UNIQ, so no serial is reported.
    EXPECT_EQ(pad.serialNumber, std::nullopt);
    EXPECT_EQ(pad.maxInputReportSize, 64);
    EXPECT_EQ(pad.maxOutputReportSize, 48);
    EXPECT_EQ(pad.maxFeatureReportSize, 64);
    EXPECT_EQ(pad.reportDescriptor, testing::dualSenseDescriptor());
    // The input buffer size is 64 here, matching the largest input report.
    EXPECT_EQ(devices[0]->inputBufferSize(), 64u);
    // The USB device path is given below the sysfs root, starting at /devices.
    EXPECT_EQ(pad.usbDevicePath, "/devices/pci0000:00/0000:00:14.0/usb3/3-2");
    EXPECT_EQ(devices[3]->properties().usbDevicePath, "/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4");

    const auto& keyboard = devices[3]->properties();
    EXPECT_EQ(keyboard.serialNumber, "KB-0042");
    EXPECT_EQ(keyboard.manufacturer, "Logitech");
    EXPECT_EQ(keyboard.versionNumber, 0x6400);

    // A Bluetooth device has no USB strings: its name and address come from the HID layer,
    // and the USB adapter it talks through is not its parent.
    const auto& bluetooth = devices[4]->properties();
    EXPECT_EQ(bluetooth.serialNumber, "a4:ae:12:34:56:78");
    EXPECT_EQ(bluetooth.manufacturer, std::nullopt);
    // An absent manufacturer is shown as a dash.
    EXPECT_EQ(devices[4]->manufacturerText(), "—");
    EXPECT_FALSE(devices[4]->hasUSBParent());
    EXPECT_FALSE(bluetooth.usbDevicePath);
}

TEST_F(HidSysfs, DescriptorsComeFromTheUSBDeviceFile) {
    auto devices = all();
    // Interface 0 is read, yet the descriptors come from the USB device folder shared by all three
    // pad interfaces.
    auto pad = devices[1]->readUSBDescriptors();
    ASSERT_TRUE(pad.device && pad.configuration);
    EXPECT_FALSE(pad.error);
    auto file = testing::dualSenseUSBDescriptors();
    EXPECT_EQ(*pad.device, Bytes(file.begin(), file.begin() + 18));
    EXPECT_EQ(pad.configuration->size(), 9u + 4 * 9);  // configuration 0 only, not the one after it
    EXPECT_EQ((*pad.configuration)[1], 0x02);

    // The keyboard's file holds only a device descriptor.
    auto keyboard = devices[3]->readUSBDescriptors();
    EXPECT_TRUE(keyboard.device);
    EXPECT_FALSE(keyboard.configuration);
    EXPECT_FALSE(keyboard.error);

    auto bluetooth = devices[4]->readUSBDescriptors();
    EXPECT_FALSE(bluetooth.device || bluetooth.configuration);
    EXPECT_EQ(bluetooth.error, "no parent IOUSBHostDevice");

    // The internal keyboard's USB device has no descriptors file at all.
    auto internal = devices[6]->readUSBDescriptors();
    EXPECT_FALSE(internal.device);
    // A missing file gives an error naming the file and the NoDevice status.
    EXPECT_EQ(internal.error, "descriptors: 0xE00002C0 kIOReturnNoDevice");
}

TEST(HidSysfsDescriptors, ConfigurationLengthOutsideNineTo4096IsUnreadable) {
    testing::FakeSysfs tree;
    // Declared lengths 8 and 4097 sit just outside the accepted range, and 9 and 4096 just inside
    // it.
    for (unsigned total : {8u, 9u, 4096u, 4097u}) {
        SCOPED_TRACE(total);
        Bytes file(18, 0);
        // The buffer has at least 9 bytes, so even the total of 8 gets a full header. For 4097 the
        // file holds every declared byte, so only the length rule refuses it.
        Bytes configuration(std::max(total, 9u), 0);
        configuration[0] = 9;
        configuration[1] = 2;
        // The declared length is little-endian in bytes 2 and 3.
        configuration[2] = std::uint8_t(total);
        configuration[3] = std::uint8_t(total >> 8);
        file.insert(file.end(), configuration.begin(), configuration.end());
        auto dir = tree.sysfs() / ("usb" + std::to_string(total));
        fs::create_directories(dir);
        std::ofstream(dir / "descriptors", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        auto read = readUSBDescriptorsFile(dir);
        EXPECT_TRUE(read.device);
        EXPECT_EQ(read.configuration.has_value(), total >= 9 && total <= 4096);
        if (read.configuration) {
            EXPECT_EQ(read.configuration->size(), total);
        }
    }
}

TEST(HidSysfsLocation, PortPathsBecomeNibblesUnlessTheyDoNotFit) {
    // The bus sits in the top byte, then one nibble per port from the top down: bus 2 with ports 1
    // and 4 gives 0x02140000.
    EXPECT_EQ(usbLocationID(2, "1.4"), 0x02140000);
    // Six levels fill all six nibbles below the bus byte.
    EXPECT_EQ(usbLocationID(1, "3.1.2.4.1.2"), 0x01312412);
    // A seventh level or a port above 15 no longer fits; the result still stays on its bus and apart.
    auto deep = usbLocationID(1, "3.1.2.4.1.2.1");
    auto wide = usbLocationID(1, "16");
    EXPECT_EQ(deep >> 24, 1);
    EXPECT_EQ(wide >> 24, 1);
    EXPECT_NE(deep, wide);
    EXPECT_NE(wide, usbLocationID(1, "1"));
}

TEST(HidSysfsBroken, EntriesWithoutAHidDeviceAreSkippedAndMissingFilesLeaveGaps) {
    testing::FakeSysfs tree;
    // A node whose hid device says nothing about itself but its ID.
    tree.addHID("virtual/misc/uhid", std::nullopt, "0006:1234:5678.0009", "0006:00001234:00005678", "", "", {}, 0);
    fs::remove(tree.sysfs() / "devices/virtual/misc/uhid/0006:1234:5678.0009/report_descriptor");
    // And one with no HID_ID at all.
    fs::create_directories(tree.sysfs() / "devices/bogus/hidraw/hidraw1");
    fs::create_directory_symlink(tree.sysfs() / "devices/bogus/hidraw/hidraw1", tree.sysfs() / "class/hidraw/hidraw1");

    auto devices = HidrawPlatform(tree.sysfs(), tree.dev()).findAll();
    // The tree is not populated here, so only the uhid node remains.
    ASSERT_EQ(devices.size(), 1u);
    const auto& d = *devices[0];
    // With no name, the display name falls back to the vendor and product IDs; bus 0006 in HID_ID
    // reads as Virtual.
    EXPECT_EQ(d.displayName(), "HID 1234:5678");
    EXPECT_EQ(d.transportText(), "Virtual");
    // Without a descriptor there is one usage pair, 0 and 0, and the input buffer size is 64.
    EXPECT_EQ(d.usagePairs(), (std::vector<HIDUsagePair>{{0, 0}}));
    EXPECT_FALSE(d.reportDescriptor());
    EXPECT_EQ(d.inputBufferSize(), 64u);
    EXPECT_FALSE(d.isBuiltIn());
}

}  // namespace
}  // namespace tessavane
