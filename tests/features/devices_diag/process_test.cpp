// The devices command as a person runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "fake_sysfs.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

using Strings = std::vector<std::string>;

class DevicesDiagProcess : public ::testing::Test {
protected:
    testing::ProcessResult run(const Strings& arguments) {
        // HOME and XDG_CONFIG_HOME point into a fresh temporary folder, so no existing
        // configuration is read. LANG fixes a UTF-8 locale and PATH is narrowed, which keeps the
        // output repeatable.
        return testing::runProcess(TESSAVANE_BINARY, arguments,
                                   {{"HOME", temp_.path().string()},
                                    {"XDG_CONFIG_HOME", (temp_.path() / "xdg").string()},
                                    {"LANG", "C.UTF-8"},
                                    {"PATH", "/usr/bin:/bin"}});
    }

    testing::TempFolder temp_;
};

TEST_F(DevicesDiagProcess, WithoutAnActionItSaysWhatToDo) {
    // Each word without an action exits 1 with an empty stdout and a usage line on stderr that
    // repeats the word given. An unknown action is rejected in the same way.
    for (const std::string word : {"devices", "gamepad"}) {
        auto result = run({word});
        EXPECT_EQ(result.exitCode, 1) << word;
        EXPECT_EQ(result.out, "") << word;
        EXPECT_EQ(result.err, "tessavane: say what to do: " + word + " list | probe | monitor | haptics\n");
    }
    auto result = run({"devices", "dance"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "tessavane: unknown action: devices dance\n");
}

TEST_F(DevicesDiagProcess, GamepadIsTheSameCommandAsDevices) {
    auto devices = run({"devices", "list"});
    auto gamepad = run({"gamepad", "list"});
    EXPECT_EQ(devices.exitCode, 0);
    EXPECT_EQ(gamepad.exitCode, 0);
    // list must print something, so that comparing the two outputs proves more than two empty
    // strings being equal.
    EXPECT_FALSE(devices.out.empty());
    EXPECT_EQ(gamepad.out, devices.out);
    EXPECT_EQ(gamepad.err, devices.err);
}

TEST_F(DevicesDiagProcess, AProbeOfNoMatchingDeviceEndsAtOnce) {
    auto result = run({"devices", "probe", "--hid", "no device is called like this"});
    // Finding no device is reported with exit code 0 rather than treated as a failure.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "No HID devices found. Plug in a controller, a wheel or another USB device and try again.\n");
}

TEST_F(DevicesDiagProcess, AProbeOfAControllerThatMayNotBeWrittenNamesTheRuleForThatController) {
    testing::FakeSysfs tree;
    testing::FakeSysfs::populate(tree);
    // The DualSense's first interface, readable by everyone and writable by no one.
    const auto node = tree.makeFifoNode(0);
    std::filesystem::permissions(node, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // Root runs without the right to ignore file permissions, as a user the node is not given to.
    const bool root = ::geteuid() == 0;
    const std::string program = root ? "/usr/bin/setpriv" : TESSAVANE_BINARY;
    Strings arguments = {"devices", "probe"};
    if (root)
        arguments.insert(arguments.begin(), {"--bounding-set=-dac_override,-dac_read_search", "--", TESSAVANE_BINARY});
    auto result = testing::runProcess(
        program, arguments,
        {{"HOME", temp_.path().string()},
         {"XDG_CONFIG_HOME", (temp_.path() / "xdg").string()},
         {"LANG", "C.UTF-8"},
         {"PATH", "/usr/bin:/bin"},
         {"TESSAVANE_SYSFS", tree.sysfs().string()},
         {"TESSAVANE_DEV", tree.dev().string()}},
        std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Open succeeds, but the write is refused with kIOReturnNotPrivileged.
    EXPECT_NE(result.out.find("open (kIOHIDOptionsTypeNone): 0x00000000 kIOReturnSuccess"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("0xE00002C1 kIOReturnNotPrivileged"), std::string::npos) << result.out;
    // The output must offer a rule for this controller's VID and PID, and the rules file path
    // built from them.
    EXPECT_NE(result.out.find(R"(KERNEL=="hidraw*", ATTRS{idVendor}=="054c", ATTRS{idProduct}=="0ce6", TAG+="uaccess")"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("/etc/udev/rules.d/70-tessavane-054c-0ce6.rules"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tessavane
