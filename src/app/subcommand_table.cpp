#include "app/tessavane_main.h"
#include "features/devices/cli/devices_subcommand.h"

namespace tessavane {

std::vector<Subcommand> subcommandTable() {
    auto table = CLI::builtinSubcommands();
    table.push_back(devicesSubcommand());
    // list-devices, probe, discover and devices/gamepad join here as their modules arrive.
    return table;
}

}  // namespace tessavane
