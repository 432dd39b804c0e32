/*
 * Provides four animation helpers, each reading its length through the theme's duration(), where
 * zero or less means no animation. Tween runs a number through a QVariantAnimation, mirrors each
 * step into value_ and emits moved. CrossFade snapshots a widget's look and, as its animation runs
 * from 0 to 1, blends the snapshot with the new look inside paint(). Spin loops an angle from 0 to
 * 360 while its owner is visible and motion is allowed. HeightGlide owns a Tween for its own
 * height: each step calls updateGeometry so the layout around it follows the glide.
 */
#include "ui/components/motion.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

#include "ui/design/theme.h"

namespace tessavane::ui {

// value and target start equal, so a first moveTo to the starting value returns at once without
// emitting. Every animation step updates value_ before moved fires, so listeners reading value()
// see the new number.
Tween::Tween(double value, int milliseconds, QEasingCurve curve, QObject* parent)
    : QObject(parent), milliseconds_(milliseconds), value_(value), target_(value) {
    animation_.setEasingCurve(curve);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        value_ = v.toDouble();
        Q_EMIT moved(value_);
    });
}

void Tween::moveTo(double target) {
    // Returns early when the target is unchanged and either a glide toward it is running or the
    // value already sits there. Repeated calls with one target therefore never restart a glide.
    if (target == target_ && (running() || value_ == target)) return;
    target_ = target;
    // The theme may shorten or zero the length; zero or less makes the move a jump.
    const int ms = Theme::instance().duration(milliseconds_);
    animation_.stop();
    if (ms <= 0 || value_ == target) {
        jumpTo(target);
        return;
    }
    // The glide starts from value_, so a new target mid-glide carries on from what shows now
    // instead of snapping back to the old start.
    animation_.setStartValue(value_);
    animation_.setEndValue(target);
    animation_.setDuration(ms);
    animation_.start();
}

// Also sets target_, so a later moveTo to this value sees nothing to do. moved fires only when the
// value actually changes.
void Tween::jumpTo(double value) {
    animation_.stop();
    target_ = value;
    if (value == value_) return;
    value_ = value;
    Q_EMIT moved(value_);
}

// Each animation step repaints the owner. When the animation ends, the snapshot is dropped, so
// paint() goes back to drawing the look directly.
CrossFade::CrossFade(QWidget* owner, int milliseconds) : QObject(owner), owner_(owner), milliseconds_(milliseconds) {
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, owner_, qOverload<>(&QWidget::update));
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        old_ = QPixmap();
        owner_->update();
    });
}

void CrossFade::keepOldLook() {
    const int ms = Theme::instance().duration(milliseconds_);
    // Nothing to fade from while hidden; a fade already under way restarts from
    // what shows now, the two looks mixed as they are.
    if (ms <= 0 || !owner_->isVisible() || owner_->size().isEmpty()) {
        cancel();
        return;
    }
    // The grab happens before old_ is replaced: grab() repaints the owner and, for a widget
    // painting through paint(), still mixes the running fade. The new snapshot is therefore
    // exactly what was on screen.
    QPixmap now = owner_->grab();
    animation_.stop();
    old_ = std::move(now);
    animation_.setDuration(ms);
    animation_.start();
}

// No-op when no fade is held. Otherwise it drops the snapshot and repaints so the new look shows
// whole.
void CrossFade::cancel() {
    if (old_.isNull()) return;
    animation_.stop();
    old_ = QPixmap();
    owner_->update();
}

void CrossFade::paint(QPainter& p, const std::function<void(QPainter&)>& look) {
    if (old_.isNull()) {
        look(p);
        return;
    }
    // t runs from 0 to 1. The new look is weighted t and the old one 1−t. At t = 0.25 a pixel both
    // looks share adds up to 0.25 + 0.75, which is full strength.
    const double t = animation_.currentValue().toDouble();
    const qreal ratio = owner_->devicePixelRatioF();
    auto layer = [&] {
        // Each layer is sized in device pixels and tagged with the ratio, so it matches the
        // grabbed pixmap and draws at logical size.
        QImage image(owner_->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        return image;
    };
    QImage now = layer();
    {
        QPainter q(&now);
        // Copies the widget painter's hints, font and pen so `look` draws into the layer as it
        // would on the widget.
        q.setRenderHints(p.renderHints());
        q.setFont(p.font());
        q.setPen(p.pen());
        look(q);
    }
    // Adding the two weighted looks keeps what both share steady; painting one
    // over the other would let the background show through halfway.
    QImage mixed = layer();
    {
        QPainter q(&mixed);
        q.setOpacity(t);
        q.drawImage(0, 0, now);
        q.setCompositionMode(QPainter::CompositionMode_Plus);
        q.setOpacity(1.0 - t);
        q.drawPixmap(0, 0, old_);
    }
    p.drawImage(0, 0, mixed);
}

// The angle runs from 0 to 360 over 1000 ms and loops forever (loop count −1). Watching the
// owner's show and hide events, plus theme changes, lets follow() re-decide whether to turn.
Spin::Spin(QWidget* owner) : QObject(owner), owner_(owner) {
    turn_.setStartValue(0.0);
    turn_.setEndValue(360.0);
    turn_.setDuration(1000);
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        Q_EMIT turned(angle_);
    });
    owner_->installEventFilter(this);
    connect(&Theme::instance(), &Theme::changed, this, &Spin::follow);
}

void Spin::setSpinning(bool on) {
    if (on == on_) return;
    on_ = on;
    follow();
}

bool Spin::eventFilter(QObject* watched, QEvent* event) {
    // Returns false so the owner still receives every event.
    if (watched == owner_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) follow();
    return false;
}

void Spin::follow() {
    // Turns only while someone can see it: a hidden spinner costs no wake-ups.
    const bool turning = on_ && owner_->isVisible() && !Theme::instance().reducedMotion();
    if (turning && turn_.state() != QAbstractAnimation::Running) {
        turn_.start();
    } else if (!turning && turn_.state() != QAbstractAnimation::Stopped) {
        // Stopping resets the angle to 0 and emits it, so the spinner is drawn at rest rather than
        // at the angle it stopped at.
        turn_.stop();
        angle_ = 0;
        Q_EMIT turned(angle_);
    }
}

HeightGlide::HeightGlide(QWidget* body, QWidget* parent)
    : QWidget(parent), body_(body), height_(0.0, 200, QEasingCurve::OutCubic) {
    // The body becomes a child so it is clipped to this widget's height while gliding. Vertical
    // size is fixed because the height comes from heightForWidth and sizeHint, not from
    // stretching.
    body_->setParent(this);
    setSizePolicy(body_->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    connect(&height_, &Tween::moved, this, [this] {
        updateGeometry();
        Q_EMIT heightMoved();
    });
    // Starts at the body's full height at its hint width, so the first layout opens already full,
    // without a glide.
    height_.jumpTo(bodyHeight(body_->sizeHint().width()));
}

// Prefers the body's height-for-width when it has one and it is not negative; otherwise falls back
// to its size hint height.
int HeightGlide::bodyHeight(int width) const {
    const int h = body_->hasHeightForWidth() ? body_->heightForWidth(width) : -1;
    return h >= 0 ? h : body_->sizeHint().height();
}

int HeightGlide::shown(int width) const {
    // Until follow() sees the body's change, the height stays what it was: a
    // layout asking first must not get the new height without the glide. Hidden,
    // it has nothing to glide from.
    if (gliding() || (isVisible() && width == laidWidth_)) return int(std::lround(height_.value()));
    // A width of −1, for instance laidWidth_ before the first resize, falls back to the body's
    // hint width.
    return bodyHeight(width >= 0 ? width : body_->sizeHint().width());
}

int HeightGlide::heightForWidth(int width) const { return shown(width); }

// Asked at the laid width, so while visible the hint follows the tween rather than the body.
QSize HeightGlide::sizeHint() const { return {body_->sizeHint().width(), shown(laidWidth_)}; }

QSize HeightGlide::minimumSizeHint() const { return {body_->minimumSizeHint().width(), shown(laidWidth_)}; }

bool HeightGlide::event(QEvent* event) {
    // The body's layout changed (something in it shown, hidden or rewrapped).
    if (event->type() == QEvent::LayoutRequest) follow();
    // Changes made while hidden were not glided, so on show the height snaps to the body's present
    // height, unless a glide is running.
    if (event->type() == QEvent::Show && !gliding()) height_.jumpTo(bodyHeight(width()));
    return QWidget::event(event);
}

void HeightGlide::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The body always gets its full height at this width, so during a glide it is taller than this
    // widget and is cut at the bottom.
    body_->setGeometry(0, 0, width(), bodyHeight(width()));
    // A new width means rewrapping, not content coming or going, so the height snaps instead of
    // gliding.
    if (width() != laidWidth_) {
        laidWidth_ = width();
        if (!gliding()) height_.jumpTo(bodyHeight(width()));
    }
}

void HeightGlide::follow() {
    // Before the first layout the width can be 0; the body's hint width stands in then.
    const int wanted = bodyHeight(width() > 0 ? width() : body_->sizeHint().width());
    body_->setGeometry(0, 0, width(), wanted);
    if (!isVisible()) {
        // Hidden, there is nothing to glide from: jump, and still ask the layout for the new size.
        height_.jumpTo(wanted);
        updateGeometry();
        return;
    }
    // Repeated layout requests for the same height do not restart a glide in progress.
    if (std::lround(height_.target()) == wanted) return;
    // When idle, the tween may differ from the height the layout actually gave. Resetting to
    // height() starts the glide from what is on screen.
    if (!gliding()) height_.jumpTo(height());  // glide from what shows now
    height_.moveTo(wanted);
    updateGeometry();
}

}  // namespace tessavane::ui
