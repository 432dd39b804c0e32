#include "features/devices/cli/devices_subcommand.h"

#include "features/devices/device_probe.h"
#include "platform/linux/hidraw/hidraw_platform.h"

namespace tessavane {

Subcommand devicesSubcommand(std::function<std::unique_ptr<HIDPlatform>()> makePlatform) {
    if (!makePlatform) makePlatform = [] { return std::make_unique<HidrawPlatform>(); };
    return {{"devices", "gamepad"}, [makePlatform](const Arguments& arguments, const Console& console) {
                const std::string word = arguments.command.value_or("devices");
                if (!arguments.subcommand)
                    return console.fail("say what to do: " + word + " list | probe | monitor | haptics");
                const std::string& action = *arguments.subcommand;
                auto log = [&console](const std::string& line) { console.out << line << "\n" << std::flush; };
                if (action == "list") {
                    auto platform = makePlatform();
                    DeviceProbe::list(*platform, log);
                    return 0;
                }
                if (action == "probe" || action == "monitor" || action == "haptics")
                    return console.fail(word + " " + action + " is not available in this build yet");
                return console.fail("unknown action: " + word + " " + action);
            }};
}

}  // namespace tessavane
