#pragma once

#include "core/cli/cli.h"

namespace tessavane {

// `discover` for the command-line table.
Subcommand discoverSubcommand();

}  // namespace tessavane
