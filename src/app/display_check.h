#pragma once

// Before Qt opens its first window: can it? Qt ends the process with an abort when no
// platform plugin can open the session's display (a Wayland desktop without Qt's Wayland
// plugin and no X server beside it, a display that is gone); this says why in one line
// instead, and steers Qt to X11 when Wayland cannot work but XWayland can.

#include <functional>
#include <optional>
#include <string>

namespace tessavane::InterfaceMode {

struct DisplayProbe {
    std::function<const char*(const char*)> environment;
    // Whether Qt has the platform plugin: "wayland" or "xcb".
    std::function<bool(const std::string& platform)> hasPlugin;
    // Whether a compositor listens on this Wayland socket.
    std::function<bool(const std::string& socketPath)> answers;
};

struct DisplayChoice {
    std::optional<std::string> platform;  // the plugin Qt must use, when its own first pick would fail
    std::optional<std::string> problem;   // why no window can open and what to do (exit 1)
};

DisplayChoice chooseDisplay(const DisplayProbe& probe);

// The running process: its environment, Qt's plugin folders, the real socket.
DisplayProbe systemDisplayProbe();

}  // namespace tessavane::InterfaceMode
