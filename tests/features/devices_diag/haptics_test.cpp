/*
 * Drives the haptics check of DeviceProbe against a fake HID platform, a fake audio output and a
 * FakePace whose onSleep script plays the controller's part. On each sleep the script pulls the
 * sound card for that length while output runs, then delivers gyro reports and waits until the
 * reader has counted each one. The main runs use a USB pad with a matching 4-channel sink and
 * compare the printed lines. Other tests remove the sink, fail the open, use a Bluetooth
 * controller or pick a model without a profile, and each of these checks where the run stops and
 * what was left opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/devices/diagnostics/haptics_check.h"
#include "features/devices/gamepad_output.h"
#include "features/devices_diag/diag_fixtures.h"
#include "platform/fake_haptics/fake_haptic_output.h"
#include "text/l.h"

namespace tessavane {
namespace {

using testing::DualSenseInput;
using testing::FakePace;
using testing::dualSenseReport;
using ::testing::Contains;
using Lines = std::vector<std::string>;

class DevicesDiagHaptics : public ::testing::Test {
protected:
    // The sink's vendor and product IDs tie it to the pad. NoProfileOrNoMatchEndEarly changes
    // productID to tie it to another model instead.
    void SetUp() override {
        L::select(AppLanguage::en);
        pad = FakeHIDDevice::dualSense(7, 0x3200000);
        platform.add(pad);
        platform::HapticSink sink;
        sink.id = "alsa_output.usb-Sony_DualSense-00.analog-surround-40";
        sink.name = "DualSense Wireless Controller Analog Surround 4.0";
        sink.channels = 4;
        sink.vendorID = 0x054C;
        sink.productID = 0x0CE6;
        audio->sinkList = {sink};
    }

    // The controller's part: 20 reports lying still before the feeding, and
    // during it one report per 5 ms block while the output runs, shaking when
    // `shakes`. The sound card is pulled as fast as the blocks come.
    Lines runHaptics(bool shakes) {
        // A sleep of 0.4 s or more is the rest phase and gets 20 reports; shorter sleeps get one.
        // While shaking, gyroX alternates 100 and 900. Otherwise it alternates 0 and 1, which
        // gives the "σ 0.5" at rest.
        pace.onSleep = [this, shakes](int, double seconds) {
            const bool playing = audio->running() > 0;
            // Once the check has closed the pad, nothing more is delivered to it.
            if (!pad->isOpen()) return;
            if (playing) audio->pull(std::size_t(seconds * platform::kHapticSampleRate + 0.5));
            const int reports = seconds >= 0.4 ? 20 : 1;
            for (int i = 0; i < reports; ++i) {
                DualSenseInput in;
                in.gyroX = std::int16_t(playing && shakes ? 100 + (i + nextReport_) % 2 * 800 : (i + nextReport_) % 2);
                // A failed ASSERT here returns only from the lambda, not from the test.
                ASSERT_TRUE(pace.deliver(*pad, dualSenseReport(in)));
            }
            // nextReport_ keeps the alternation going across sleeps instead of restarting at an
            // even index.
            nextReport_ += reports;
        };
        Lines lines;
        DeviceProbe::haptics(platform, audio, 2, std::nullopt, [&](const std::string& line) { lines.push_back(line); },
                             pace);
        return lines;
    }

    // Returns up to count lines starting at the first line equal to first, clipped at the end. If
    // first is missing it returns a single placeholder line, so the failed comparison names what
    // was absent.
    static Lines after(const Lines& lines, const std::string& first, std::size_t count) {
        auto it = std::find(lines.begin(), lines.end(), first);
        if (it == lines.end()) return {"<no line " + first + ">"};
        return Lines(it, std::min(lines.end(), it + std::ptrdiff_t(count)));
    }

    FakeHIDPlatform platform;
    std::shared_ptr<FakeHIDDevice> pad;
    std::shared_ptr<platform::FakeHapticOutput> audio = std::make_shared<platform::FakeHapticOutput>();
    FakePace pace;
    int nextReport_ = 0;
};

TEST_F(DevicesDiagHaptics, TheGyroConfirmsTheActuatorsAndTheLostBlocksAreCounted) {
    const auto lines = runHaptics(true);
    const auto ok = IOKitError::describe(kIOReturnSuccess);
    const Lines head{
        "device:          DualSense Wireless Controller  (054C:0CE6)",
        "locationID:      0x3200000",
        "audio output:    DualSense Wireless Controller Analog Surround 4.0, 4 channels",
        "haptic channels: 2 and 3",
        "open:            " + ok,
        "unmute:          " + ok,
        "",
        "HOLD THE CONTROLLER: you should feel a hum in the grips from here on.",
        "",
        "blocks sent: 400, played 400, lost 0, too late 0",
    };
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + std::ptrdiff_t(head.size())), head);
    EXPECT_THAT(lines, Contains(::testing::StartsWith("gyro at rest: σ 0.5 (20 reports), under haptics: σ 4")));
    EXPECT_EQ(after(lines, "— block loss —", 5),
              (Lines{"— block loss —", "every 8th dropped: 351 of 400 arrived, the player counted 49 lost",
                     lines.at(lines.size() - 4),
                     "The gaps were spotted from the numbering and filled with silence; the stream held together.",
                     ""}));
    EXPECT_THAT(lines.at(lines.size() - 4), ::testing::StartsWith("gyro under loss: σ 4"));
    EXPECT_EQ(lines.back(), "HAPTICS CONFIRMED BY INSTRUMENT: the gyro registered the shake from the actuators.");

    // The actuators were unmuted once, first; then the player's stream is gone and the device closed.
    const auto writes = pad->writes();
    // The only write is the one that enables audio haptics. After the run the stream is stopped
    // and the device is closed.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], DualSenseReport::audioHapticsEnable());
    EXPECT_EQ(audio->lastChannels(), 4);
    EXPECT_EQ(audio->running(), 0);
    EXPECT_FALSE(pad->isOpen());
}

TEST_F(DevicesDiagHaptics, AStillGyroMeansTheBlocksPlayedButNothingWasConfirmed) {
    const auto lines = runHaptics(false);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"The blocks played, but the gyro saw no shake.",
                     "That usually means one of two things: the controller was lying on the desk — hold it,",
                     "or the actuators were never unmuted — see the return code above."}));
}

// Without a sink, everything after the first two lines is the explanation, and the pad is never
// opened.
TEST_F(DevicesDiagHaptics, NoSoundCardEndsEarly) {
    audio->sinkList.clear();
    auto lines = runHaptics(true);
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
              (Lines{"", "The system has no audio device for this controller.",
                     "HD haptics are played through the sound system (PulseAudio or PipeWire), so without it there is "
                     "no path:",
                     "check that the controller is on a cable rather than on Bluetooth."}));
    EXPECT_FALSE(pad->isOpen());
    EXPECT_EQ(pad->openCount(), 0);
}

// A refused open ends with the error, its advice and a closing line, and audio is never opened.
TEST_F(DevicesDiagHaptics, AFailedOpenSaysWhatToDoAndPlaysNothing) {
    pad->failOpen(kIOReturnNotPrivileged);
    auto lines = runHaptics(true);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"open:            0xE00002C1 kIOReturnNotPrivileged", "what to do: " + L::t("iokit.notPermitted"),
                     "Without an open device the actuators cannot be unmuted and the gyro cannot be read."}));
    EXPECT_EQ(audio->opened(), 0);
}

// A Bluetooth controller gets exactly four lines ending in needsCable, and neither the controller
// nor the audio is opened.
TEST_F(DevicesDiagHaptics, AControllerOnBluetoothSaysInOneLineThatHDHapticsNeedACable) {
    FakeHIDPlatform wireless;
    auto controller = FakeHIDDevice::bluetoothDualSense(6, 0x4100, "a0:b1:c2:d3:e4:f5");
    wireless.add(controller);
    Lines lines;
    DeviceProbe::haptics(wireless, audio, 2, std::nullopt, [&](const std::string& line) { lines.push_back(line); },
                         pace);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), (Lines{"", L::t("devices.haptics.needsCable")}));
    EXPECT_EQ(controller->openCount(), 0);
    EXPECT_EQ(audio->opened(), 0);
}

// The "other" selector finds the pad without a profile. "ffff:0000" matches nothing, so only the
// no-devices line is printed.
TEST_F(DevicesDiagHaptics, NoProfileOrNoMatchEndEarly) {
    FakeHIDPlatform other;
    other.add(FakeHIDDevice::usb(5, 0x054C, 0x0CE6 + 1, "Other Sony Pad", {1, 5}, 0x1400000));
    audio->sinkList.front().productID = 0x0CE7;
    Lines lines;
    DeviceProbe::haptics(other, audio, 2, "other", [&](const std::string& line) { lines.push_back(line); }, pace);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"", "No profile for this model: nothing can unmute the actuators and nothing can read the gyro.",
                     "The blocks would play, but the effect could not be confirmed by instrument."}));

    lines.clear();
    DeviceProbe::haptics(other, audio, 2, "ffff:0000", [&](const std::string& line) { lines.push_back(line); }, pace);
    EXPECT_EQ(lines, Lines{"No HID devices found. Plug a controller in over USB and try again."});
}

}  // namespace
}  // namespace tessavane
