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
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        position_ = v.toDouble();
        update();
    });
}

QSize Switch::sizeHint() const { return {Metrics::switchWidth + 4, Metrics::switchHeight + 4}; }

void Switch::checkStateSet() {
    // Set from the model: no animation, the switch just shows the value.
    slide_.stop();
    position_ = isChecked() ? 1.0 : 0.0;
    update();
}

void Switch::nextCheckState() {
    QAbstractButton::nextCheckState();
    slideTo(isChecked());
}

void Switch::slideTo(bool on) {
    const int ms = Theme::instance().duration(150);
    slide_.stop();
    if (ms <= 0) {
        position_ = on ? 1.0 : 0.0;
        update();
        return;
    }
    slide_.setStartValue(position_);
    slide_.setEndValue(on ? 1.0 : 0.0);
    slide_.setDuration(ms);
    slide_.start();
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
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), 11.5, 11.5);
    }
    QColor off = t[Colour::switchTrackOff], on = t[Colour::accent];
    const QColor track_colour = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * position_,
                                                 off.greenF() + (on.greenF() - off.greenF()) * position_,
                                                 off.blueF() + (on.blueF() - off.blueF()) * position_);
    p.setPen(Qt::NoPen);
    p.setBrush(track_colour);
    p.drawRoundedRect(track, 10, 10);
    paintStateLayer(p, track, 10, pointerState(this, isDown()));
    const double knobX = track.left() + 2 + position_ * (track.width() - 20);
    p.setBrush(t[Colour::switchKnob]);
    p.drawEllipse(QRectF(knobX, track.top() + 2, 16, 16));
}

}  // namespace tessavane::ui
