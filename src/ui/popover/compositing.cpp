/*
 * Reports whether the desktop composites windows, which decides whether the popover draws a
 * translucent, shadowed panel. A Wayland session is taken as compositing. On X11 it asks the X
 * server, over Qt's native XCB connection, whether any client owns the compositing-manager
 * selection for screen 0.
 */
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "ui/popover/popover_window.h"

namespace tessavane::ui {

bool desktopComposites() {
    if (QGuiApplication::platformName() == QLatin1String("wayland")) return true;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    xcb_connection_t* c = x11->connection();
    const std::string name = "_NET_WM_CM_S0";
    auto cookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str());
    auto* atom = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!atom) return false;
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    // A failed owner request gives a null reply and counts as not compositing; XCB allocates both
    // replies, so both are released with free.
    const bool composites = owner && owner->owner != XCB_NONE;
    std::free(atom);
    std::free(owner);
    return composites;
}

}  // namespace tessavane::ui
