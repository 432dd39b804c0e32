/*
 * Drives DeviceProbe::monitor against a fake HID platform and checks both streams of lines it
 * prints. monitorWith hooks FakePace's sleep callback so that each pause of the monitor loop hands
 * the device one prepared report. Once the reports run out, the same callback raises the shared
 * stop flag, so every run ends at a known point. Each status line must be 96 characters wide and
 * is stored with its trailing spaces trimmed. The tests cover a decoded DualSense, a device
 * without a profile shown as raw bytes, an empty platform and a failed open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "features/devices/diagnostics/device_diagnostics.h"
#include "features/devices_diag/diag_fixtures.h"
#include "text/l.h"

namespace tessavane {
namespace {

using testing::DualSenseInput;
using testing::FakePace;
using testing::dualSenseReport;
using Lines = std::vector<std::string>;

// Counts UTF-8 code points rather than bytes: a byte whose top two bits are 10 continues a
// character and is skipped. So "│", three bytes long, counts as 1, which keeps the box-drawing and
// arrow glyphs from inflating the width check.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Drops trailing spaces only. For an empty or all-space line, find_last_not_of returns npos, npos
// + 1 wraps to 0, and the result is an empty string.
std::string trimmed(const std::string& line) { return line.substr(0, line.find_last_not_of(' ') + 1); }

// Keeps the one-off messages (log) apart from the per-pass status lines (status) so each can be
// compared whole.
struct Monitored {
    Lines log;
    Lines status;
};

// Runs the monitor with one report handed over per pass, until the reports run out.
Monitored monitorWith(FakeHIDPlatform& platform, FakeHIDDevice& device, const std::vector<Bytes>& reports,
                      const std::optional<std::string>& selector = std::nullopt) {
    FakePace pace;
    std::atomic<bool> stop{false};
    // A sleep whose index is below reports.size() delivers that report. The first sleep past them
    // sets stop instead, and monitor then returns.
    pace.onSleep = [&](int index, double seconds) {
        // One report per 0.1 s pause is what produces the 10 Hz figure at the start of every
        // expected status line.
        EXPECT_EQ(seconds, 0.1);
        if (std::size_t(index) < reports.size())
            EXPECT_TRUE(pace.deliver(device, reports[std::size_t(index)]));
        else
            stop = true;
    };
    Monitored result;
    DeviceProbe::monitor(
        platform, selector, [&](const std::string& line) { result.log.push_back(line); },
        [&](const std::string& line) {
            // Every status line is padded to a fixed 96 characters, and the width is measured in
            // code points.
            EXPECT_EQ(characters(line), 96u) << line;
            result.status.push_back(trimmed(line));
        },
        stop, pace);
    return result;
}

TEST(DevicesDiagMonitor, ShowsEachDecodedStateAndStopsOnRequest) {
    L::select(AppLanguage::en);
    FakeHIDPlatform platform;
    auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
    platform.add(pad);

    // lx 0xFF reads as +1.00 on the left x axis, and ry 0x00 as +1.00 on the right y axis, as the
    // second expected line shows.
    DualSenseInput pressed;
    pressed.lx = 0xFF;
    pressed.ry = 0x00;
    pressed.l2 = 12;
    pressed.r2 = 255;
    pressed.dpadAndFace = 0x65;  // down-left, cross and circle
    DualSenseInput released;
    // Differs from a default report only by its counter, and it decodes back to the idle line.
    released.sequence = 2;

    const auto result =
        monitorWith(platform, *pad, {dualSenseReport({}), dualSenseReport(pressed), dualSenseReport(released)});
    EXPECT_EQ(result.log, Lines{"DualSense Wireless Controller over USB. Ctrl-C to leave."});
    EXPECT_EQ(result.status,
              (Lines{"   10 Hz │ L +0.00 -0.00 │ R +0.00 -0.00 │ L2   0 R2   0 │ · │ —",
                     "   10 Hz │ L +1.00 -0.00 │ R +0.00 +1.00 │ L2  12 R2 255 │ ↙ │ ✕ ○",
                     "   10 Hz │ L +0.00 -0.00 │ R +0.00 -0.00 │ L2   0 R2   0 │ · │ —"}));
    // After stop is raised, monitor has to leave the pad closed and no longer reading.
    EXPECT_FALSE(pad->isOpen());
    EXPECT_FALSE(pad->isReading());
}

TEST(DevicesDiagMonitor, ADeviceWithoutProfileShowsItsRawReport) {
    FakeHIDPlatform platform;
    auto wheel = FakeHIDDevice::usb(5, 0x046D, 0xC24F, "Racing Wheel", {1, 4}, 0x1400000);
    platform.add(wheel);
    // The "046d:c24f" selector picks the wheel by VID:PID. Without a profile the raw bytes are
    // shown, and the 30-byte report is cut short with an ellipsis to fit the line.
    const auto result = monitorWith(platform, *wheel, {Bytes{0x01, 0x02, 0x03}, Bytes(30, 0xEE)}, "046d:c24f");
    EXPECT_EQ(result.status,
              (Lines{"   10 Hz │ [01 02 03]",
                     "   10 Hz │ [EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE …]"}));
}

TEST(DevicesDiagMonitor, NothingToWatch) {
    L::select(AppLanguage::en);
    FakeHIDPlatform platform;
    FakePace pace;
    std::atomic<bool> stop{false};
    Lines log, status;
    // log is cleared on each run while status keeps growing, so the final check on status covers
    // both runs.
    auto run = [&] {
        log.clear();
        DeviceProbe::monitor(
            platform, std::nullopt, [&](const std::string& line) { log.push_back(line); },
            [&](const std::string& line) { status.push_back(line); }, stop, pace);
    };
    run();
    EXPECT_EQ(log, Lines{"No HID devices found. Plug a device in over USB."});

    auto pad = FakeHIDDevice::dualSense(7, 0x3200000);
    // A refused open is logged with the platform error and a localized hint. Because no status
    // line and no sleep happen, the monitoring loop is never entered.
    pad->failOpen(kIOReturnExclusiveAccess);
    platform.add(pad);
    run();
    EXPECT_EQ(log, (Lines{"could not open: 0xE00002C5 kIOReturnExclusiveAccess", "what to do: " + L::t("iokit.busy")}));
    EXPECT_TRUE(status.empty());
    EXPECT_TRUE(pace.sleeps().empty());
}

}  // namespace
}  // namespace tessavane
