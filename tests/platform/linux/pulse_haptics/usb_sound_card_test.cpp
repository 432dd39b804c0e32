/*
 * Tests two helpers used to find the USB device behind a sound card. usbDeviceOfSoundCard maps a
 * card to the sysfs path of its USB device. It reads this from the card's sysfs path, or else from
 * its bus path, looked up under a given sysfs root. parseUSBID reads a four-digit hex vendor or
 * product ID. The first test passes a root that does not exist, so only the sysfs path text
 * decides; the second builds a small sysfs tree in a temporary folder.
 */
#include "platform/linux/pulse_haptics/usb_sound_card.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tessavane::platform::pulse {
namespace {

namespace fs = std::filesystem;

TEST(USBSoundCard, TheSysfsPathOfTheCardLeadsToItsUSBDevice) {
    struct Case {
        const char* sysfsPath;
        std::optional<std::string> device;
    };
    // Each expected device is the card's path cut just above its interface directory, so
    // ".../usb3/3-2/3-2:1.0/sound/card1" gives ".../usb3/3-2", and a hub chain keeps both of its
    // levels. A path with no USB bus in it, an empty path and a relative fragment all give
    // nothing.
    const Case cases[] = {
        {"/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/sound/card1", "/devices/pci0000:00/0000:00:14.0/usb3/3-2"},
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/sound/card2",
         "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4"},
        {"/devices/pci0000:00/0000:00:1f.3/sound/card0", std::nullopt},  // built-in sound
        {"", std::nullopt},
        {"3-2:1.0/sound/card1", std::nullopt},
    };
    for (const auto& c : cases) {
        // With no bus path and a root that does not exist, the result rests on the sysfs path
        // alone.
        EXPECT_EQ(usbDeviceOfSoundCard(std::string(c.sysfsPath), std::nullopt, "/nonexistent"), c.device)
            << c.sysfsPath;
    }
}

TEST(USBSoundCard, ABusPathIsLookedUpInSysfsAmongTheControllersBuses) {
    char pattern[] = "/tmp/tessavane-sysfs-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    fs::path root = pattern;
    fs::create_directories(root / "devices/pci0000:00/0000:00:14.0/usb3/3-1");
    fs::create_directories(root / "devices/pci0000:00/0000:00:14.0/usb4/4-2");
    fs::create_directories(root / "bus/pci/devices");
    // The relative link climbs from bus/pci/devices back to the root and into devices, so the PCI
    // address resolves to its device directory, as it does in sysfs.
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0", root / "bus/pci/devices/0000:00:14.0");

    // Port 2 is found as 4-2 under usb4 and port 1 as 3-1 under usb3, so every bus of the
    // controller is searched for a device named after the bus and the port. Port 3 matches none,
    // another PCI address has no link, and a bus path without usb resolves to nothing.
    EXPECT_EQ(usbDeviceOfSoundCard(std::nullopt, "pci-0000:00:14.0-usb-0:2:1.0", root),
              "/devices/pci0000:00/0000:00:14.0/usb4/4-2");
    EXPECT_EQ(usbDeviceOfSoundCard(std::nullopt, "pci-0000:00:14.0-usb-0:1:1.0", root),
              "/devices/pci0000:00/0000:00:14.0/usb3/3-1");
    EXPECT_EQ(usbDeviceOfSoundCard(std::nullopt, "pci-0000:00:14.0-usb-0:3:1.0", root), std::nullopt);
    EXPECT_EQ(usbDeviceOfSoundCard(std::nullopt, "pci-0000:00:1d.0-usb-0:2:1.0", root), std::nullopt);
    EXPECT_EQ(usbDeviceOfSoundCard(std::nullopt, "platform-snd_aloop.0", root), std::nullopt);
    // A sysfs path that says nothing about USB falls back on the bus path.
    EXPECT_EQ(usbDeviceOfSoundCard(std::string("/devices/virtual/sound/card9"), "pci-0000:00:14.0-usb-0:2:1.0", root),
              "/devices/pci0000:00/0000:00:14.0/usb4/4-2");
    fs::remove_all(root);
}

TEST(USBSoundCard, VendorAndProductIDsAreReadInEitherServersForm) {
    // Both forms give the same number: bare hex and hex after 0x, in either letter case.
    EXPECT_EQ(parseUSBID("054c"), 0x054C);
    EXPECT_EQ(parseUSBID("0x0CE6"), 0x0CE6);
    // Inputs are rejected when empty, when they are a prefix alone, when they have a trailing
    // character, five digits, letters that are not hex, or a leading space.
    for (const char* bad : {"", "0x", "54c-", "12345", "sony", " 054c"}) EXPECT_FALSE(parseUSBID(bad)) << bad;
}

}  // namespace
}  // namespace tessavane::platform::pulse
