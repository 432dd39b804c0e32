/*
 * Runs `devices monitor`: it picks and opens a device and reads it on a Reading thread. Every 0.1
 * s the newest report becomes one status line with the report rate, plus the decoded controller
 * state when a profile exists or a hex preview when none does. The loop ends when stop is seen,
 * and the Reading's destructor then stops the reads and closes the device.
 */
#include <fmt/format.h>

#include "features/devices/device_profile.h"
#include "features/devices/diagnostics/device_diagnostics.h"
#include "features/devices/diagnostics/diagnostic_steps.h"
#include "features/devices/diagnostics/state_lines.h"
#include "text/l.h"

namespace tessavane::DeviceProbe {
namespace {

constexpr std::size_t kStatusWidth = 96;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "│" is three bytes but one
// character, so the byte length would overstate the width.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

void monitor(HIDPlatform& platform, const std::optional<std::string>& selector, const Log& log,
             const std::function<void(const std::string& line)>& status, const std::atomic<bool>& stop, Pace& pace) {
    auto device = pick(platform, selector);
    if (!device) {
        log(L::t("diag.monitor.none"));
        return;
    }
    if (auto code = device->open(); code != kIOReturnSuccess) {
        log(L::t("diag.monitor.openFailed", IOKitError::describe(code)));
        if (auto hint = device->accessHint(code)) log(L::t("diag.hint", *hint));
        return;
    }
    const auto profile = DeviceProfile::matching(*device);
    Reading reading(*device, profile ? std::optional(profile->parse) : std::nullopt, "tessavane.devices.monitor",
                    pace);
    log(L::t("diag.monitor.start", device->displayName(), device->transportText()));

    int previousCount = 0;
    auto previousAt = pace.now();
    while (!stop.load()) {
        pace.sleep(0.1);
        if (stop.load()) break;
        const auto s = reading.snapshot();
        const auto now = pace.now();
        const double elapsed = std::chrono::duration<double>(now - previousAt).count();
        // New reports since the last tick over the measured time: 25 new reports in 0.1 s give 250
        // Hz, and a zero interval gives 0.
        const double rate = elapsed > 0 ? (s.count - previousCount) / elapsed : 0;
        previousCount = s.count;
        previousAt = now;

        std::string line;
        if (profile) {
            const auto state = profile->parse(s.last);
            // A report that cannot be decoded skips this tick's line. The count was already taken,
            // so the next rate stays right.
            if (!state) continue;
            const auto buttons = buttonList(*state);
            line = fmt::format("{:5.0f} Hz │ L {:+.2f} {:+.2f} │ R {:+.2f} {:+.2f} │ L2 {:3d} R2 {:3d} │ {} │ {}", rate,
                               stickX(state->left.x), stickY(state->left.y), stickX(state->right.x),
                               stickY(state->right.y), state->l2, state->r2, arrow(state->dpad),
                               buttons.empty() ? "—" : buttons);
        } else {
            line = fmt::format("{:5.0f} Hz │ {}", rate, preview(s.last, 24));
        }
        // Padded to 96 characters so a shorter line fully covers a longer one written in place
        // before it.
        if (auto n = characters(line); n < kStatusWidth) line.append(kStatusWidth - n, ' ');
        status(line);
    }
}

}  // namespace tessavane::DeviceProbe
