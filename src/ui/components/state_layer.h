#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace tessavane::ui {

// What the pointer does to a control: nothing, over it, or holding it down.
enum class PointerState { none, hovered, pressed };
PointerState pointerState(const QWidget* control, bool down);

// Lays the hover layer over a control's fill (twice as strong while pressed).
void paintStateLayer(QPainter& p, const QRectF& shape, double radius, PointerState state);

}  // namespace tessavane::ui
