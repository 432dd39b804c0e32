#pragma once

#include <QColor>
#include <QString>

#include "shell/feature/feature_status.h"

namespace tessavane::ui {

QColor toneColour(Tone tone);
QColor toneSubtle(Tone tone);
// The status symbol of a tone (ok: a check in a circle, bad: an octagon, …).
QString toneSymbol(Tone tone);

}  // namespace tessavane::ui
