#pragma once

#include <QString>

#include "ui/design/palette.h"

namespace tessavane::ui {

// The style sheet for the standard controls (buttons, fields, pickers, sliders,
// scroll bars); the program's own components paint themselves.
QString styleSheet(const Palette& palette);

}  // namespace tessavane::ui
