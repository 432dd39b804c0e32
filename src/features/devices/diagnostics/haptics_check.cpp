/*
 * Runs `devices haptics`: the picked wired controller gets sine-wave haptic audio through
 * HapticPlayer while a Reading watches its motion. First it checks that the device is not a
 * wireless model, that an audio output is found for it and that it has the DualSense profile. Then
 * it opens the device and enables audio haptics with an output report. A clean feed measures
 * motion against rest, and a second feed that drops blocks checks that the player counts each lost
 * one.
 */
#include "features/devices/diagnostics/haptics_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/wire/haptics.h"
#include "features/devices/bluetooth/wired_form.h"
#include "features/devices/device_profile.h"
#include "features/devices/diagnostics/diagnostic_steps.h"
#include "features/devices/gamepad_output.h"
#include "features/devices/haptics/haptic_player.h"
#include "features/devices/hid_identity.h"
#include "text/l.h"

namespace tessavane::DeviceProbe {
namespace {

constexpr double kBlockSeconds = 0.005;
constexpr int kFramesPerBlock = 240;
constexpr double kFrequency = 40;
constexpr double kAmplitude = 0.9;
constexpr std::uint32_t kDropEvery = 8;

std::string motionText(InputStats::Motion motion) { return fmt::format("{:.1f}", motion.sigma); }

}  // namespace

FeedResult feed(HapticPlayer& player, double seconds, double frequency, double amplitude, Reading& reading,
                std::uint32_t dropEvery, Pace& pace) {
    // One block per 5 ms, rounded and at least one: 2 s gives 400 blocks, 0 s gives 1.
    const auto blocks = std::uint32_t(std::max(1.0, std::round(seconds / kBlockSeconds)));
    // Phase step per frame for a sine of the given frequency at the platform's haptic sample rate.
    const double step = 2 * std::numbers::pi * frequency / platform::kHapticSampleRate;
    double phase = 0;
    FeedResult result{blocks, 0};
    std::vector<std::int16_t> samples(2 * kFramesPerBlock);
    auto start = pace.now();
    for (std::uint32_t j = 0; j < blocks; ++j) {
        for (int f = 0; f < kFramesPerBlock; ++f) {
            // The peak is 0.9 × 32000 = 28800, inside the int16 range; the clamp guards larger
            // amplitudes.
            const double value = std::clamp(std::sin(phase) * amplitude * 32000, -32768.0, 32767.0);
            // Interleaved stereo: both channels of a frame get the same sample.
            samples[2 * f] = samples[2 * f + 1] = std::int16_t(value);
            phase += step;
            // Wrapping keeps the phase small so sin stays precise over long feeds.
            if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
        }
        const auto payload = Wire::Haptics::encode(0, 2, j, samples);
        // With dropEvery 8, blocks 7, 15, 23 and so on are skipped except the last, so every
        // dropped block is followed by a played one. For 400 blocks that drops 49, as block 399 is
        // the last.
        if (dropEvery != 0 && j % dropEvery == dropEvery - 1 && j != blocks - 1) {
            ++result.dropped;
        } else if (auto block = Wire::Haptics::decode(payload)) {
            // Through the wire format and back, so the check covers it too.
            player.play(*block);
        }
        if (j == 0) {
            // The sound system's start-up is not what is measured.
            pace.sleep(0.05);
            reading.resetMotion();
            start = pace.now();
        }
        // Each block has a fixed due time from start, so a late wake-up shortens the next sleep
        // instead of drifting the schedule.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>((j + 1) * kBlockSeconds));
        if (const auto now = pace.now(); due > now) pace.sleep(std::chrono::duration<double>(due - now).count());
    }
    return result;
}

void haptics(HIDPlatform& platform, std::shared_ptr<platform::HapticOutputSystem> audio, double seconds,
             const std::optional<std::string>& selector, const Log& log, Pace& pace) {
    auto device = pick(platform, selector);
    if (!device) {
        log(L::t("diag.haptics.none"));
        return;
    }
    log(L::t("diag.haptics.device", device->displayName(), identityOf(*device).description()));
    log(L::t("diag.haptics.location", fmt::format("{:X}", device->locationID())));
    // A wireless model is refused here, before any audio output is looked for.
    if (bluetooth::wirelessModel(*device)) {
        log("");
        log(L::t("devices.haptics.needsCable"));
        return;
    }

    const auto& usbPath = device->properties().usbDevicePath;
    HapticPlayer player(audio, int(device->vendorID()), int(device->productID()), device->locationID(), usbPath);
    const auto output = HapticPlayer::find(*audio, int(device->vendorID()), int(device->productID()), usbPath);
    if (!output) {
        log("");
        log(L::t("diag.haptics.noAudio"));
        log(L::t("diag.haptics.noAudioPath"));
        log(L::t("diag.haptics.noAudioCable"));
        return;
    }
    log(L::t("diag.haptics.audio", output->name, output->channels));
    // Logs the indices of the output's last two channels, counted from zero.
    log(L::t("diag.haptics.channels", output->channels - 2, output->channels - 1));

    const auto profile = DeviceProfile::matching(*device);
    if (!profile || profile->kind != DeviceProfile::Kind::dualSense) {
        log("");
        log(L::t("diag.haptics.noProfile"));
        log(L::t("diag.haptics.noProfileEffect"));
        return;
    }

    const auto opened = device->open();
    log(L::t("diag.haptics.open", IOKitError::describe(opened)));
    if (opened != kIOReturnSuccess) {
        if (auto hint = device->accessHint(opened)) log(L::t("diag.hint", *hint));
        log(L::t("diag.haptics.openFailed"));
        return;
    }
    Reading reading(*device, profile->parse, "tessavane.devices.haptics", pace);
    // The write's result is only logged; the check goes on even if it fails.
    log(L::t("diag.haptics.unmute", IOKitError::describe(device->setReport(DualSenseReport::audioHapticsEnable()))));
    log("");
    log(L::t("diag.haptics.hold"));

    // 0.4 s to settle, then 0.6 s of motion at rest.
    pace.sleep(0.4);
    reading.resetMotion();
    pace.sleep(0.6);
    const auto rest = reading.motionDeviation();

    const auto clean = feed(player, seconds, kFrequency, kAmplitude, reading, 0, pace);
    // Covers the first feed after its first block, where feed reset the motion.
    const auto underHaptics = reading.motionDeviation();
    const auto first = player.status();

    const auto lossy = feed(player, seconds, kFrequency, kAmplitude, reading, kDropEvery, pace);
    const auto underLoss = reading.motionDeviation();
    const auto second = player.status();
    player.stop();
    pace.sleep(0.3);

    log("");
    log(L::t("diag.haptics.blocks", clean.blocks, first.blocksPlayed, first.blocksLost, first.blocksDropped));
    log(L::t("diag.haptics.underruns", first.underruns));
    if (second.lastError) log(L::t("diag.haptics.audioError", *second.lastError));
    log(L::t("diag.haptics.motion", motionText(rest), rest.samples, motionText(underHaptics), underHaptics.samples));

    log("");
    log(L::t("diag.haptics.lossTitle"));
    // The player's lost count is cumulative, so the lossy feed's share is the difference of the
    // two statuses. 49 dropped and 49 counted match.
    const auto counted = second.blocksLost - first.blocksLost;
    log(L::t("diag.haptics.loss", lossy.blocks - lossy.dropped, lossy.blocks, counted));
    log(L::t("diag.haptics.lossMotion", motionText(underLoss), underLoss.samples));
    log(counted == lossy.dropped ? L::t("diag.haptics.lossCounted") : L::t("diag.haptics.lossMiscounted"));
    log("");

    // The same test as the rumble check in the probe, but with a lower floor of 20.
    const bool confirmed =
        underHaptics.samples > 10 && underHaptics.sigma > 20 && underHaptics.sigma > 4 * rest.sigma;
    if (confirmed) {
        log(L::t("diag.haptics.confirmed"));
    } else if (first.blocksPlayed > 0) {
        log(L::t("diag.haptics.noShake"));
        log(L::t("diag.haptics.noShakeHold"));
        log(L::t("diag.haptics.noShakeUnmute"));
    } else {
        log(L::t("diag.haptics.notWorking"));
    }
}

}  // namespace tessavane::DeviceProbe
