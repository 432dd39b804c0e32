#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

#include "ui/design/palette.h"

class QPainter;

namespace tessavane::ui::icons {

// True when the program ships a drawing for this symbol name.
bool known(const QString& symbol);
// Paints the symbol into the rectangle (its 24-unit grid scaled to fit) in one colour.
void paint(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& colour);
// An icon for buttons that repaints in the theme's colour of `role` (textDisabled when disabled).
QIcon icon(const QString& symbol, Colour role = Colour::textPrimary);

}  // namespace tessavane::ui::icons
