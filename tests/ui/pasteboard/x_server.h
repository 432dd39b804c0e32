#pragma once

#include <sys/types.h>

namespace tessavane::testing {

// Starts Xvfb on a free display, points DISPLAY at it and makes the
// QGuiApplication the clipboard needs; stop ends both.
void startXServerAndApplication();
void stopXServerAndApplication();

}  // namespace tessavane::testing
