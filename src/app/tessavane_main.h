#pragma once

#include <vector>

#include "core/cli/cli.h"

namespace tessavane {

namespace TessavaneMain {
// The whole start-up; gives the process's exit status.
int main(int argc, const char* const* argv);
}  // namespace TessavaneMain

// Every command word the executable serves; each module adds its own line.
std::vector<Subcommand> subcommandTable();

}  // namespace tessavane
