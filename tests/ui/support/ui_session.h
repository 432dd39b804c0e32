#pragma once

#include <QString>

namespace tessavane::testing {

// Starts Xvfb on a free display and a private session bus, points DISPLAY and
// DBUS_SESSION_BUS_ADDRESS at them and makes the QApplication; once per
// process, ended when the process exits.
void startUiSession();
// The session bus address of the private bus.
QString sessionBusAddress();

}  // namespace tessavane::testing
