/*
 * Builds the table of command words. The built-in subcommands come first, then list-devices and
 * probe, both on the system audio backend, then the devices and discover subcommands. probe takes
 * its device from --device.
 */
#include "app/tessavane_main.h"
#include "core/discovery/discover_subcommand.h"
#include "features/devices/cli/devices_subcommand.h"
#include "features/microphone/list_devices.h"
#include "features/microphone/mic_probe.h"

namespace tessavane {

std::vector<Subcommand> subcommandTable() {
    auto table = CLI::builtinSubcommands();
    table.push_back({{"list-devices"}, [](const Arguments&, const Console& c) { return listDevices(*platform::systemAudio(), c.out, c.err); }});
    table.push_back({{"probe"}, [](const Arguments& a, const Console& c) { return runProbe(platform::systemAudio(), a.value("--device"), c.out, c.err); }});
    table.push_back(devicesSubcommand());
    table.push_back(discoverSubcommand());
    return table;
}

}  // namespace tessavane
