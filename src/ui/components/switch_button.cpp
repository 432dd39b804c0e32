/*
 * Draws a checkable on/off switch whose knob position comes from a Tween between 0 and 1. Each
 * step of the tween repaints the widget, and paintEvent derives the track colour and the knob's x
 * from that one value.
 */
#include "ui/components/switch_button.h"

#include <QPainter>

#include "ui/components/state_layer.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"

namespace tessavane::ui {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Every step of the tween repaints, which is what animates the knob.
    connect(&position_, &Tween::moved, this, qOverload<>(&QWidget::update));
}

// Two pixels on each side leave room for the focus ring around the track.
QSize Switch::sizeHint() const { return {Metrics::switchWidth + 4, Metrics::switchHeight + 4}; }

void Switch::checkStateSet() {
    // Set from the model: no animation, the switch just shows the value.
    position_.jumpTo(isChecked() ? 1.0 : 0.0);
}

void Switch::nextCheckState() {
    QAbstractButton::nextCheckState();
    // A toggle by the user animates over the tween's 150 ms instead of jumping.
    position_.moveTo(isChecked() ? 1.0 : 0.0);
}

void Switch::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    const QRectF track(2, 2, Metrics::switchWidth, Metrics::switchHeight);
    if (hasFocus()) {
        p.setPen(QPen(t[Colour::focusRing], 2));
        p.setBrush(Qt::NoBrush);
        // Growing the rectangle by 1.5 and the radius from 10 to 11.5 keeps the ring parallel to
        // the track's corners.
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), 11.5, 11.5);
    }
    const double at = position_.value();
    QColor off = t[Colour::switchTrackOff], on = t[Colour::accent];
    // A straight blend of off and on colours per channel; at 0.5 the track sits halfway between
    // them.
    const QColor track_colour = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * at,
                                                 off.greenF() + (on.greenF() - off.greenF()) * at,
                                                 off.blueF() + (on.blueF() - off.blueF()) * at);
    p.setPen(Qt::NoPen);
    p.setBrush(track_colour);
    p.drawRoundedRect(track, 10, 10);
    paintStateLayer(p, track, 10, pointerState(this, isDown()));
    // The knob travels from left + 2 to left + 18 (36 − 20 = 16 of travel), so the 16-pixel knob
    // always keeps a 2-pixel margin inside the track.
    const double knobX = track.left() + 2 + at * (track.width() - 20);
    p.setBrush(t[Colour::switchKnob]);
    p.drawEllipse(QRectF(knobX, track.top() + 2, 16, 16));
}

}  // namespace tessavane::ui
