/*
 * Runs `devices probe`. The picked device is described and its descriptors read before it is
 * opened. Once open, a Reading collects input for the given seconds, the profile's feature reports
 * are read, and a profiled controller gets the light bar and rumble write test. A failed open ends
 * the run after the description. The Reading lives until run returns, so its thread keeps counting
 * reports and motion through the later steps, and its destructor closes the device.
 */
#include <fmt/format.h>

#include <cmath>

#include "features/devices/device_category.h"
#include "features/devices/device_eligibility.h"
#include "features/devices/device_profile.h"
#include "features/devices/device_texts.h"
#include "features/devices/diagnostics/device_diagnostics.h"
#include "features/devices/diagnostics/diagnostic_steps.h"
#include "features/devices/diagnostics/input_stats.h"
#include "features/devices/diagnostics/state_lines.h"
#include "features/devices/gamepad_output.h"
#include "features/devices/hid_identity.h"
#include "text/l.h"

namespace tessavane::DeviceProbe {
namespace {

// Keeps only the low 16 bits, so the text is always four digits: 0x1054C gives "054C".
std::string hex4(std::int64_t value) { return fmt::format("{:04X}", std::uint16_t(value)); }

void describe(const HIDDevice& d, const Log& log) {
    const auto& p = d.properties();
    const auto category = DeviceCategory::of(d.usagePairs());
    const auto profile = DeviceProfile::matching(d);
    log("");
    log(L::t("diag.describe.device", d.displayName()));
    log(L::t("diag.describe.manufacturer", d.manufacturerText()));
    log(L::t("diag.describe.kind", categoryText(category)));
    log(profile ? L::t("diag.describe.profile", profile->name) : L::t("diag.describe.noProfile"));
    log(L::t("diag.describe.transport", d.transportText()));
    log(L::t("diag.describe.vidPid", hex4(d.vendorID()), hex4(d.productID())));
    log(L::t("diag.describe.version", hex4(d.versionNumber())));
    log(d.serialNumber() ? L::t("diag.describe.serial", *d.serialNumber()) : L::t("diag.describe.noSerial"));
    log(L::t("diag.describe.identity", identityOf(d).description()));
    log(L::t("diag.describe.location", fmt::format("{:X}", d.locationID()), d.interfaceNumber()));
    log(L::t("diag.describe.sizes", p.maxInputReportSize.value_or(0), p.maxOutputReportSize.value_or(0),
             p.maxFeatureReportSize.value_or(0)));
    // Shown even for a device that is not eligible, unlike the list.
    if (auto warning = doubleInputWarning(category)) log(L::t("diag.describe.doubleInput", *warning));
}

void readDescriptors(const HIDDevice& d, const Log& log) {
    log("");
    log(L::t("diag.descriptors.title"));
    const auto& report = d.reportDescriptor();
    log(report ? L::t("diag.descriptors.report", report->size(), preview(*report, 16))
               : L::t("diag.descriptors.reportMissing"));
    const auto usb = d.readUSBDescriptors();
    if (usb.error) log(L::t("diag.descriptors.usbError", *usb.error));
    if (const auto& device = usb.device) {
        log(L::t("diag.descriptors.device", device->size(), preview(*device, 16)));
        // A standard USB device descriptor is 18 bytes, and below that the fields are not read.
        // Offsets 8, 10 and 12 hold the little-endian vendor ID, product ID and device release.
        if (device->size() >= 18)
            log(L::t("diag.descriptors.deviceFields", hex4(readLE<std::uint16_t>(*device, 8)),
                     hex4(readLE<std::uint16_t>(*device, 10)), hex4(readLE<std::uint16_t>(*device, 12)),
                     int((*device)[16])));
    } else {
        log(L::t("diag.descriptors.deviceMissing"));
    }
    if (const auto& config = usb.configuration)
        log(L::t("diag.descriptors.config", config->size(), preview(*config, 16)));
    else
        log(L::t("diag.descriptors.configMissing"));
    const std::size_t total = (report ? report->size() : 0) + (usb.device ? usb.device->size() : 0) +
                              (usb.configuration ? usb.configuration->size() : 0);
    log(L::t("diag.descriptors.total", total));
}

void readInput(Reading& reading, const std::optional<DeviceProfile>& profile, double seconds, const Log& log,
               Pace& pace) {
    log("");
    log(L::t("diag.input.title", static_cast<long long>(seconds)));
    // The Reading's thread gathers reports while this sleeps; snapshot then waits for the reports
    // already handed to it.
    pace.sleep(seconds);
    const auto s = reading.snapshot();
    if (s.count == 0) {
        log(L::t("diag.input.none"));
        return;
    }
    // Treated as count - 1 intervals over s.seconds: 251 reports over 1.000 s give 250.0 Hz. When
    // s.seconds is 0 the rate is 0.
    const double rate = s.seconds > 0 ? (s.count - 1) / s.seconds : 0;
    log(L::t("diag.input.rate", s.count, fmt::format("{:.3f}", s.seconds), fmt::format("{:.1f}", rate)));
    log(L::t("diag.input.lengths", fmt::format("{}", fmt::join(s.lengths, ", "))));
    std::string ids;
    for (auto id : s.ids) ids += (ids.empty() ? "" : ", ") + fmt::format("0x{:02X}", id);
    log(L::t("diag.input.ids", ids));
    if (profile) {
        log(L::t("diag.input.gaps", s.gaps));
        // Only the newest report is decoded; if the profile cannot parse it, its first 16 bytes
        // are shown instead.
        if (auto state = profile->parse(s.last))
            printState(*state, log);
        else
            log(L::t("diag.input.undecoded", preview(s.last, 16)));
    } else {
        log(L::t("diag.input.last", preview(s.last, 32)));
        log(L::t("diag.input.noProfile"));
    }
}

std::string featureName(std::uint8_t id) {
    switch (id) {
        case 0x20: return L::t("diag.feature.name.firmware");
        case 0x09: return L::t("diag.feature.name.mac");
        case 0x05: return L::t("diag.feature.name.gyro");
        default: return L::t("diag.feature.name.other");
    }
}

void readFeatureReports(HIDDevice& d, const std::optional<DeviceProfile>& profile, const Log& log) {
    log("");
    log(L::t("diag.feature.title"));
    // A device without a profile, or a profile with no feature reports, reads nothing.
    if (!profile || profile->featureReports.empty()) {
        log(L::t("diag.feature.noProfile"));
        return;
    }
    for (const auto& [id, length] : profile->featureReports) {
        const auto name = featureName(id);
        const auto report = d.featureReport(id, length);
        const auto idText = fmt::format("{:02X}", id);
        // A failed read is logged and the next report is still tried.
        if (report.status != kIOReturnSuccess) {
            log(L::t("diag.feature.failed", idText, name, IOKitError::describe(report.status)));
            continue;
        }
        const auto& data = report.data;
        log(L::t("diag.feature.read", idText, name, data.size(), length, preview(data, 16)));
        // The size check keeps both spans inside the data. Bytes 1–11 and 12–19 are shown as two
        // ASCII fields, and byte 0 is skipped.
        if (id == 0x20 && data.size() >= 20)
            log(L::t("diag.feature.firmware", ascii(ByteView(data).subspan(1, 11)),
                     ascii(ByteView(data).subspan(12, 8))));
        // Bytes 6 down to 1 are printed in that reverse order; seven bytes are needed to reach
        // index 6.
        if (id == 0x09 && data.size() >= 7)
            log(L::t("diag.feature.mac", fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", data[6], data[5],
                                                     data[4], data[3], data[2], data[1])));
    }
}

std::string motionLine(std::string_view key, InputStats::Motion rest, InputStats::Motion active) {
    return L::t(key, fmt::format("{:.1f}", rest.sigma), rest.samples, fmt::format("{:.1f}", active.sigma),
                active.samples);
}

// Writes five output reports in turn: red, green and blue light bar, then rumble, then off. It
// judges from the motion readings whether the rumble shook the controller. kWrites must stay equal
// to the number of write calls below, which count failures.
void testOutput(HIDDevice& d, Reading& reading, const Log& log, Pace& pace) {
    constexpr int kWrites = 5;
    int failures = 0;
    auto write = [&](const GamepadOutput& output) {
        const auto status = d.setReport(output.encoded());
        if (status != kIOReturnSuccess) ++failures;
        return status;
    };
    auto lightbar = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        GamepadOutput output;
        output.lightbar = GamepadOutput::Color{r, g, b};
        return output;
    };

    log("");
    log(L::t("diag.output.title"));
    log(L::t("diag.output.watch"));
    const auto red = lightbar(255, 0, 0);
    const auto encoded = red.encoded();
    // Logs the first encoded byte as the report ID and the remaining length as the payload; an
    // empty encoding shows 0 for both.
    log(L::t("diag.output.length", encoded.size(), fmt::format("{:02X}", encoded.empty() ? 0 : encoded[0]),
             encoded.empty() ? 0 : encoded.size() - 1));
    const auto first = write(red);
    log(L::t("diag.output.first", IOKitError::describe(first)));
    // A first write that fails ends the test before the summary, with the device's access hint
    // logged when it has one.
    if (first != kIOReturnSuccess) {
        log("");
        log(L::t("diag.output.blocked"));
        if (auto hint = d.accessHint(first)) log(L::t("diag.hint", *hint));
        return;
    }
    log(L::t("diag.output.red"));
    pace.sleep(1);
    for (auto [color, name] : {std::pair{GamepadOutput::Color{0, 255, 0}, L::key("diag.output.green")},
                               std::pair{GamepadOutput::Color{0, 0, 255}, L::key("diag.output.blue")}}) {
        const auto status = write(lightbar(color.red, color.green, color.blue));
        log(L::t("diag.output.color", L::t(name), IOKitError::describe(status)));
        pace.sleep(1);
    }

    // Rest motion is measured for 0.4 s, after the blue write has had a second to settle and
    // before any rumble.
    reading.resetMotion();
    pace.sleep(0.4);
    const auto rest = reading.motionDeviation();

    // The light bar stays blue, so rumble is the only change from the previous write.
    auto rumble = lightbar(0, 0, 255);
    rumble.rumbleLeft = 160;
    rumble.rumbleRight = 160;
    log(L::t("diag.output.rumble", IOKitError::describe(write(rumble))));
    reading.resetMotion();
    pace.sleep(0.4);
    // Sampled while both motors run at 160, over the same 0.4 s window as the rest.
    const auto shaken = reading.motionDeviation();

    auto off = lightbar(0, 20, 80);
    off.rumbleLeft = 0;
    off.rumbleRight = 0;
    off.playerLEDs = 0x04;
    off.ledBrightness = 0;
    log(L::t("diag.output.off", IOKitError::describe(write(off))));

    log("");
    log(motionLine(L::key("diag.output.motion"), rest, shaken));
    // Needs more than 10 samples, a deviation above 50 and more than four times the rest. Rest 3.0
    // and shaken 60.0 confirm; rest 20.0 and shaken 60.0 do not, as 60 is under 80.
    const bool confirmed = shaken.samples > 10 && shaken.sigma > 50 && shaken.sigma > 4 * rest.sigma;
    log(confirmed ? L::t("diag.output.confirmed") : L::t("diag.output.notConfirmed"));

    log("");
    // Any failed write outranks the motion result. Writes that worked without measured shaking are
    // still reported as working.
    if (failures > 0) {
        log(L::t("diag.output.partial", failures, kWrites));
    } else if (confirmed) {
        log(L::t("diag.output.worksConfirmed", kWrites));
    } else {
        log(L::t("diag.output.works", kWrites));
        log(L::t("diag.output.noEffect"));
    }
}

}  // namespace

Reading::Reading(HIDDevice& device, std::optional<DeviceProfile::Parse> parse, const std::string& threadName,
                 Pace& pace)
    : device_(device), stats_(parse, [p = &pace] { return p->now(); }) {
    // Started before startReading is handed the thread.
    thread_.start(threadName);
    device_.startReading(thread_, [this](ByteView report) { stats_.add(report); });
}

Reading::~Reading() {
    // Stops the reports first, then their thread, then closes the device that was opened before
    // construction.
    device_.stopReading();
    thread_.stop();
    device_.close();
}

// Runs an empty task on the reading thread and waits, so every report queued ahead of it has
// reached stats_.
void Reading::settle() { thread_.sync([] {}); }

InputStats::Snapshot Reading::snapshot() {
    settle();
    return stats_.snapshot();
}

InputStats::Motion Reading::motionDeviation() {
    settle();
    return stats_.motionDeviation();
}

void Reading::resetMotion() {
    settle();
    stats_.resetMotion();
}

void run(HIDPlatform& platform, double seconds, const std::optional<std::string>& selector, const Log& log,
         Pace& pace) {
    auto device = pick(platform, selector);
    if (!device) {
        log(L::t("diag.probe.none"));
        return;
    }
    // Ineligibility is only noted; the probe still runs in full.
    if (auto why = ineligibilityText(DeviceEligibility::of(*device))) log(L::t("diag.probe.ineligible", *why));
    describe(*device, log);
    readDescriptors(*device, log);

    const auto status = device->open();
    log("");
    log(L::t("diag.probe.open", IOKitError::describe(status)));
    if (status != kIOReturnSuccess) {
        if (auto hint = device->accessHint(status)) log(L::t("diag.hint", *hint));
        log(L::t("diag.probe.openFailed"));
        return;
    }
    // The profile's parse, when there is one, is passed to InputStats. Without a profile the write
    // test below is skipped.
    const auto profile = DeviceProfile::matching(*device);
    Reading reading(*device, profile ? std::optional(profile->parse) : std::nullopt,
                    "tessavane.devices.probe", pace);
    readInput(reading, profile, seconds, log, pace);
    readFeatureReports(*device, profile, log);
    if (profile) {
        testOutput(*device, reading, log, pace);
    } else {
        log("");
        log(L::t("diag.output.skipTitle"));
        log(L::t("diag.output.skipped"));
        log(L::t("diag.output.skipForwarding"));
    }
}

}  // namespace tessavane::DeviceProbe
