#include "ui/pasteboard/system_clipboard.h"

#include <cstdlib>

#include "ui/pasteboard/system_pasteboard.h"
#include "ui/pasteboard/wayland_clipboard.h"

namespace tessavane {

std::shared_ptr<ClipboardSurface> makeSystemClipboard() {
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        if (auto dataControl = WaylandClipboard::create()) return dataControl;
    return std::make_shared<SystemPasteboard>();
}

}  // namespace tessavane
