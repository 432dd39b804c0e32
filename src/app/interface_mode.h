#pragma once

// Interface mode: the application model on Qt's event loop, one instance per
// session (the session bus name), links handed over by the desktop.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cli/cli.h"

namespace tessavane {

class BridgeRuntime;

namespace InterfaceMode {

// A graphical login: WAYLAND_DISPLAY or DISPLAY is set and not empty.
bool graphicalSession(const std::function<const char*(const char*)>& environment);
bool graphicalSession();

// The pairing link among the arguments (a command word with the tessavane: scheme), if any.
std::optional<std::string> handedLink(const Arguments& arguments);

// Runs until quit (SIGTERM, SIGINT, or another instance taking over); gives the exit status.
int run(const std::shared_ptr<BridgeRuntime>& runtime, const Arguments& arguments, int argc, const char* const* argv,
        const Console& console);

}  // namespace InterfaceMode
}  // namespace tessavane
