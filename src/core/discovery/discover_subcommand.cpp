/*
 * Registers discover. A configuration that fails to resolve exits with 1; otherwise the report
 * runs on the configured key and target, the leftover arguments and the console's output.
 */
#include "core/discovery/discover_subcommand.h"

#include "core/discovery/discover_command.h"

namespace tessavane {

Subcommand discoverSubcommand() {
    return {{"discover"}, [](const Arguments& arguments, const Console& console) {
                auto resolved = CLI::resolveConfig(arguments, console);
                if (!resolved) return 1;
                return runDiscover(resolved->config.psk, resolved->config.target, arguments.rest, console.out);
            }};
}

}  // namespace tessavane
