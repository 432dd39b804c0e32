// The devices command on the fake HID platform, with real time and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sstream>
#include <thread>

#include "core/cli/arguments.h"
#include "features/devices/cli/devices_subcommand.h"
#include "platform/fake/fake_hid.h"
#include "text/l.h"

namespace tessavane {
namespace {

// Holds the captured output and error text that a Console writes to.
struct Streams {
    std::ostringstream out;
    std::ostringstream err;
};

// Every run builds a fresh FakeHIDPlatform around the same shared devices. State such as isOpen
// and openCount therefore carries over between runs and is visible to the test.
Subcommand withDevices(const std::vector<std::shared_ptr<FakeHIDDevice>>& devices) {
    return devicesSubcommand([devices] {
        auto platform = std::make_unique<FakeHIDPlatform>();
        for (const auto& device : devices) platform->add(device);
        return platform;
    });
}

// The monitor runs on another thread until SIGINT. The test waits up to 5 s (500 × 10 ms) for
// reading to start, feeds one report and lets a second pass so that several '\r' status lines are
// drawn. It then raises SIGINT and expects exit status 0, a closed device, output that ends in a
// newline and SIGINT back at SIG_DFL.
TEST(DevicesDiagCommand, CtrlCEndsTheMonitorCleanly) {
    L::select(AppLanguage::en);
    auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
    auto command = withDevices({pad});
    Streams run;
    Console console{run.out, run.err};
    auto arguments = Arguments::parse({"devices", "monitor"});
    auto status = std::async(std::launch::async, [&] { return command.run(arguments, console); });

    // Reading starts once Ctrl-C is caught by the command.
    for (int i = 0; i < 500 && !pad->isReading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(pad->isReading());
    // A neutral report: sticks centred at 0x80 and d-pad 8, drawn as "L +0.00 -0.00".
    Bytes report(64, 0);
    report[0] = 0x01;
    report[1] = report[2] = report[3] = report[4] = 0x80;
    report[8] = 0x08;
    pad->deliverInput(report);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // several status lines
    std::raise(SIGINT);

    ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    EXPECT_FALSE(pad->isOpen());
    const auto out = run.out.str();
    EXPECT_EQ(out.rfind("DualSense Wireless Controller over USB. Ctrl-C to leave.\n", 0), 0u) << out;
    EXPECT_NE(out.find("│ L +0.00 -0.00 │"), std::string::npos) << out;
    EXPECT_NE(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(run.err.str(), "");

    // The usual handling is back afterwards.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// With --hid keyboard the probe picks the keyboard: the pad is never opened, and the keyboard is
// closed again afterwards.
TEST(DevicesDiagCommand, ProbeTakesTheHidSelector) {
    L::select(AppLanguage::en);
    auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
    auto keyboard = FakeHIDDevice::usb(3, 0x046D, 0xC31C, "USB Keyboard", {1, 6}, 0x3140000);
    Streams run;
    Console console{run.out, run.err};
    auto status = withDevices({pad, keyboard}).run(Arguments::parse({"gamepad", "probe", "--hid", "keyboard"}), console);
    EXPECT_EQ(status, 0);
    EXPECT_NE(run.out.str().find("\ndevice:          USB Keyboard\n"), std::string::npos) << run.out.str();
    EXPECT_EQ(pad->openCount(), 0);
    EXPECT_FALSE(keyboard->isOpen());
}

// gamepad list must print exactly what devices list prints. Of the two DualSense entries only one
// is listed, so the keyboard takes index 1.
TEST(DevicesDiagCommand, GamepadListsWhatDevicesLists) {
    L::select(AppLanguage::en);
    auto command = withDevices({FakeHIDDevice::dualSense(7, 0x3200000), FakeHIDDevice::dualSense(8, 0x3200000, 3),
                                FakeHIDDevice::usb(3, 0x046D, 0xC31C, "USB Keyboard", {1, 6}, 0x3140000)});
    Streams devices, gamepad;
    EXPECT_EQ(command.run(Arguments::parse({"devices", "list"}), Console{devices.out, devices.err}), 0);
    EXPECT_EQ(command.run(Arguments::parse({"gamepad", "list"}), Console{gamepad.out, gamepad.err}), 0);
    EXPECT_EQ(gamepad.out.str(), devices.out.str());
    EXPECT_EQ(devices.out.str().rfind("0  DualSense Wireless Controller  USB\n", 0), 0u) << devices.out.str();
    EXPECT_NE(devices.out.str().find("\n1  USB Keyboard  USB\n"), std::string::npos);  // the pad once
}

}  // namespace
}  // namespace tessavane
