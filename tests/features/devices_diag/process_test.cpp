// The devices command as a person runs it.
#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

using Strings = std::vector<std::string>;

class DevicesDiagProcess : public ::testing::Test {
protected:
    testing::ProcessResult run(const Strings& arguments) {
        return testing::runProcess(TESSAVANE_BINARY, arguments,
                                   {{"HOME", temp_.path().string()},
                                    {"XDG_CONFIG_HOME", (temp_.path() / "xdg").string()},
                                    {"LANG", "C.UTF-8"},
                                    {"PATH", "/usr/bin:/bin"}});
    }

    testing::TempFolder temp_;
};

TEST_F(DevicesDiagProcess, WithoutAnActionItSaysWhatToDo) {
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
    EXPECT_FALSE(devices.out.empty());
    EXPECT_EQ(gamepad.out, devices.out);
    EXPECT_EQ(gamepad.err, devices.err);
}

TEST_F(DevicesDiagProcess, AProbeOfNoMatchingDeviceEndsAtOnce) {
    auto result = run({"devices", "probe", "--hid", "no device is called like this"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "No HID devices found. Plug in a controller, a wheel or another USB device and try again.\n");
}

}  // namespace
}  // namespace tessavane
