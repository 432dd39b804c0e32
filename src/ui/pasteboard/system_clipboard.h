#pragma once

#include <memory>

#include "features/clipboard/clipboard_surface.h"

namespace tessavane {

// The clipboard surface for interface mode: on a Wayland desktop whose
// compositor offers data-control, that (a background program hears of every
// copy); otherwise Qt's clipboard, which on X11 hears of every copy and on
// other Wayland desktops (GNOME) only while a window of ours has the focus.
// Call on the Qt main thread once the QGuiApplication exists.
std::shared_ptr<ClipboardSurface> makeSystemClipboard();

}  // namespace tessavane
