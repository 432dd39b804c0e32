#include "app/tessavane_main.h"

namespace tessavane {

std::vector<Subcommand> subcommandTable() {
    auto table = CLI::builtinSubcommands();
    // list-devices, probe, discover and devices/gamepad join here as their modules arrive.
    return table;
}

}  // namespace tessavane
