/*
 * Exercises the device listing and the gamepad command line. listed() runs DeviceProbe::list over
 * a platform and gathers each emitted line. The platform is either a fake sysfs tree read through
 * HidrawPlatform or a FakeHIDPlatform. The tests that compare localised text select English first,
 * so exact lines can be compared. The helpers physical, preview and ascii are checked directly,
 * and devicesSubcommand is run against a Console of string streams to check its exit status and
 * both outputs.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "../../platform/linux/hidraw/fake_sysfs.h"
#include "features/devices/bluetooth/wired_model.h"
#include "features/devices/cli/devices_subcommand.h"
#include "features/devices/device_probe.h"
#include "platform/fake/fake_hid.h"
#include "platform/linux/hidraw/hidraw_platform.h"
#include "text/l.h"

namespace tessavane {
namespace {

std::vector<std::string> listed(HIDPlatform& platform) {
    std::vector<std::string> lines;
    // The callback is the only output of list, so the vector holds the lines in emission order.
    DeviceProbe::list(platform, [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

TEST(DevicesProbeList, ListsEachPhysicalDeviceOnceAndLeavesBuiltInOnesOut) {
    L::select(AppLanguage::en);
    testing::FakeSysfs tree;
    testing::FakeSysfs::populate(tree);
    HidrawPlatform platform(tree.sysfs(), tree.dev());
    // Entry 4 of findAll is the Bluetooth controller, and its location ID is read back from the
    // platform rather than written into the expected text.
    auto bluetoothLocation = platform.findAll().at(4)->locationID();

    // Each device gives an index line with name and transport, an identity line with category and
    // any profile, an ID line, a report-size line and, for the keyboard, a NOTE. The keyboard's
    // identity line carries its serial after VID:PID. Built-in devices in the tree are absent and
    // the indices run 0, 1, 2 without gaps.
    const std::vector<std::string> expected{
        "0  DualSense Wireless Controller  USB",
        "   054C:0CE6  " + L::t("device.category.gamepad") + " · profile DualSense",
        "   VID/PID 0x054C/0x0CE6  version 0x0100  locationID 0x3200000",
        fmt::format("   reports: input 64, output 48, feature 64  descriptor {} bytes",
                    testing::dualSenseDescriptor().size()),
        "1  USB Keyboard  USB",
        "   046D:C31C:KB-0042  " + L::t("device.category.keyboard"),
        "   VID/PID 0x046D/0xC31C  version 0x6400  locationID 0x3140000",
        fmt::format("   reports: input 8, output 1, feature 0  descriptor {} bytes", testing::keyboardDescriptor().size()),
        "   NOTE: " + L::t("device.warning.keyboard"),
        // Listed as the PC will see it: the wired form, without the radio address for a serial.
        "2  Wireless Controller  Bluetooth",
        "   054C:05C4  " + L::t("device.category.gamepad"),
        fmt::format("   VID/PID 0x054C/0x05C4  version 0x0000  locationID 0x{:x}", bluetoothLocation),
        fmt::format("   reports: input 64, output 32, feature 37  descriptor {} bytes",
                    bluetooth::WiredModel::find(0x054C, 0x05C4)->reportDescriptor().size()),
    };
    EXPECT_EQ(listed(platform), expected);
}

TEST(DevicesProbeList, NothingToListSaysSo) {
    FakeHIDPlatform platform;
    // An empty platform and one holding only a built-in device print the same single line, so
    // built-in devices are dropped before the emptiness check.
    EXPECT_EQ(listed(platform), std::vector<std::string>{"No HID devices found"});
    HIDProperties builtIn;
    builtIn.builtIn = true;
    platform.add(std::make_shared<FakeHIDDevice>(builtIn, 1));
    EXPECT_EQ(listed(platform), std::vector<std::string>{"No HID devices found"});
}

// Two mice give 4 lines each plus one NOTE, nine in all. The NOTE at index 4 belongs to the USB
// mouse. The Bluetooth mouse without a USB parent gets no warning, only its ineligibility in
// brackets on its index line at index 5.
TEST(DevicesProbeList, AWarningOnlyForAKeyboardOrMouseThatCouldBeForwarded) {
    L::select(AppLanguage::en);
    FakeHIDPlatform platform;
    platform.add(FakeHIDDevice::usb(1, 0x046D, 0xC077, "Mouse", {1, 2}, 0x10));
    auto bluetoothMouse = FakeHIDDevice::usb(2, 0x046D, 0xB01E, "BT Mouse", {1, 2}, 0x20);
    // mutableProperties lets the transport be changed after the factory built the device as a USB
    // one.
    bluetoothMouse->mutableProperties().transport = "Bluetooth";
    bluetoothMouse->setUSBParent(false);
    platform.add(bluetoothMouse);
    auto lines = listed(platform);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[4], "   NOTE: " + L::t("device.warning.pointer"));
    EXPECT_EQ(lines[5], "1  BT Mouse  Bluetooth   [" + L::t("device.ineligible.notUSB") + "]");
}

TEST(DevicesProbeFormat, PhysicalKeepsTheFirstOfEveryLocation) {
    std::vector<std::shared_ptr<HIDDevice>> devices{
        FakeHIDDevice::dualSense(1, 0x10, 3), FakeHIDDevice::dualSense(2, 0x10, 0),
        FakeHIDDevice::usb(3, 1, 2, "a", {1, 6}, 0x20), FakeHIDDevice::usb(4, 1, 3, "b", {1, 6}, 0),
        FakeHIDDevice::usb(5, 1, 4, "c", {1, 6}, 0)};
    std::vector<std::uint64_t> kept;
    for (const auto& d : DeviceProbe::physical(devices)) kept.push_back(d->registryID());
    // The survivors keep input order: 2 and 5 are dropped as later devices at a location already
    // seen, so location 0 is merged like any other.
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{1, 3, 4}));
}

// preview prints at most the given count of bytes as upper-case hex and adds the ellipsis only
// when bytes remain. 18 bytes with a limit of 16 show 16 and '…', and exactly 16 show all of them
// without it. In ascii the NUL between A and B leaves a gap, the outer spaces are trimmed, and a
// buffer of only 0x00, 0x7F and 0xFF yields an empty string.
TEST(DevicesProbeFormat, PreviewAndAscii) {
    Bytes eighteen(18, 0xAB);
    eighteen[0] = 0x01;
    EXPECT_EQ(DeviceProbe::preview(eighteen, 16), "[01 AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB …]");
    EXPECT_EQ(DeviceProbe::preview(Bytes(16, 0x0F), 16), "[0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F]");
    EXPECT_EQ(DeviceProbe::preview({}, 16), "[]");
    EXPECT_EQ(DeviceProbe::ascii(Bytes{0x20, 0x41, 0x00, 0x42, 0x20}), "A B");
    EXPECT_EQ(DeviceProbe::ascii(Bytes{0x00, 0x7F, 0xFF}), "");
}

TEST(DevicesSubcommand, ListsOrSaysWhatIsWrong) {
    L::select(AppLanguage::en);
    // The factory builds a platform holding one DualSense each time the command needs one.
    auto command = devicesSubcommand([] {
        auto platform = std::make_unique<FakeHIDPlatform>();
        platform->add(FakeHIDDevice::dualSense(1, 0x10));
        return platform;
    });
    EXPECT_EQ(command.words, (std::vector<std::string>{"devices", "gamepad"}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // A bare "gamepad" and an unknown action both exit 1 with the message on the error stream
    // only, while "devices list" exits 0 with nothing on the error stream.
    const Case cases[] = {
        {{"gamepad"}, 1, "", "tessavane: say what to do: gamepad list | probe | monitor | haptics\n"},
        {{"devices", "explode"}, 1, "", "tessavane: unknown action: devices explode\n"},
        {{"devices", "list"}, 0, "0  DualSense Wireless Controller  USB\n", ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        Console console{out, err};
        EXPECT_EQ(command.run(Arguments::parse(c.args), console), c.status);
        // Only the first line of output is compared; the detail lines that follow it are left out
        // of the check.
        EXPECT_EQ(out.str().substr(0, c.out.size()), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

}  // namespace
}  // namespace tessavane
