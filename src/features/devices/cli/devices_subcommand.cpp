/*
 * Builds the `devices` subcommand, also answering to `gamepad`, which dispatches list, probe,
 * monitor and haptics to DeviceProbe over a freshly made HID platform. The platform and the sound
 * output come from injected factories, falling back to the system's. Only monitor installs
 * handlers for SIGINT and SIGTERM; they set an atomic flag that DeviceProbe::monitor is given so
 * it can leave its loop, and the earlier handlers are restored when the catcher leaves scope.
 */
#include "features/devices/cli/devices_subcommand.h"

#include <csignal>

#include "features/devices/device_probe.h"
#include "features/devices/diagnostics/device_diagnostics.h"
#include "features/devices/diagnostics/haptics_check.h"

namespace tessavane {
namespace {

constexpr double kProbeSeconds = 3;
constexpr double kHapticsSeconds = 2;

// The flag is the only state the handler touches; the static_assert guarantees storing to it takes
// no lock, which a signal handler must not do.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int) { interrupted.store(true); }

// Ctrl-C ends the monitor's loop instead of the process, so the device is
// closed and the status line finished before the process exits.
class InterruptCatcher {
public:
    InterruptCatcher() {
        // Cleared on each construction so an interrupt left from an earlier monitor run does not
        // end this one at once.
        interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~InterruptCatcher() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

}  // namespace

Subcommand devicesSubcommand(std::function<std::shared_ptr<HIDPlatform>()> makePlatform,
                              std::function<std::shared_ptr<platform::HapticOutputSystem>()> makeHapticOutput) {
    if (!makePlatform) makePlatform = [] { return systemHIDPlatform(); };
    if (!makeHapticOutput) makeHapticOutput = [] { return platform::systemHapticOutput(); };
    return {{"devices", "gamepad"}, [makePlatform, makeHapticOutput](const Arguments& arguments,
                                                                      const Console& console) {
                // Messages name the word actually typed, devices or gamepad, defaulting to devices
                // when none is recorded.
                const std::string word = arguments.command.value_or("devices");
                if (!arguments.subcommand)
                    return console.fail("say what to do: " + word + " list | probe | monitor | haptics");
                const std::string& action = *arguments.subcommand;
                auto log = [&console](const std::string& line) { console.out << line << "\n" << std::flush; };
                const auto selector = arguments.value("--hid");
                DeviceProbe::Pace pace;
                if (action == "list") {
                    auto platform = makePlatform();
                    DeviceProbe::list(*platform, log);
                    return 0;
                }
                if (action == "probe") {
                    auto platform = makePlatform();
                    DeviceProbe::run(*platform, kProbeSeconds, selector, log, pace);
                    return 0;
                }
                if (action == "monitor") {
                    auto platform = makePlatform();
                    InterruptCatcher catcher;
                    bool shown = false;
                    // Status lines end in a carriage return so each overwrites the last on one
                    // terminal line; `shown` records whether a final newline is needed after the
                    // loop to leave the cursor on a fresh line.
                    auto status = [&](const std::string& line) {
                        console.out << line << "\r" << std::flush;
                        shown = true;
                    };
                    DeviceProbe::monitor(*platform, selector, log, status, interrupted, pace);
                    if (shown) console.out << "\n" << std::flush;
                    return 0;
                }
                if (action == "haptics") {
                    auto platform = makePlatform();
                    DeviceProbe::haptics(*platform, makeHapticOutput(), kHapticsSeconds, selector, log, pace);
                    return 0;
                }
                return console.fail("unknown action: " + word + " " + action);
            }};
}

}  // namespace tessavane
