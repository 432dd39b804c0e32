/*
 * Turns a control's enabled, pressed and hover state into one PointerState, and paints the
 * matching tint that buttons lay over their own fill.
 */
#include "ui/components/state_layer.h"

#include <QPainter>
#include <QWidget>

#include "ui/design/theme.h"

namespace tessavane::ui {

PointerState pointerState(const QWidget* control, bool down) {
    // A disabled control shows no layer, even while it is held down.
    if (!control->isEnabled()) return PointerState::none;
    if (down) return PointerState::pressed;
    return control->underMouse() ? PointerState::hovered : PointerState::none;
}

void paintStateLayer(QPainter& p, const QRectF& shape, double radius, PointerState state) {
    if (state == PointerState::none) return;
    QColor layer = Theme::instance()[Colour::hoverOverlay];
    // Pressed doubles the theme's hover alpha, capped at 1; an alpha of 0.08 becomes 0.16.
    if (state == PointerState::pressed) layer.setAlphaF(std::min(1.0f, float(layer.alphaF() * 2)));
    // save/restore keeps the caller's pen and brush for whatever it paints next.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(layer);
    p.drawRoundedRect(shape, radius, radius);
    p.restore();
}

}  // namespace tessavane::ui
