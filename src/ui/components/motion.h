#pragma once

#include <QEasingCurve>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace tessavane::ui {

// A number that glides to its target over an animation's length, or jumps
// there when the desktop asks for reduced motion.
class Tween : public QObject {
    Q_OBJECT
public:
    Tween(double value, int milliseconds, QEasingCurve curve = QEasingCurve::OutCubic, QObject* parent = nullptr);
    double value() const { return value_; }
    double target() const { return target_; }
    bool running() const { return animation_.state() == QAbstractAnimation::Running; }
    void moveTo(double target);
    void jumpTo(double value);

Q_SIGNALS:
    void moved(double value);

private:
    QVariantAnimation animation_;
    int milliseconds_;
    double value_;
    double target_;
};

// Fades a self-painted widget's old look into its new one. The widget calls
// keepOldLook() before its look changes and paints through paint().
class CrossFade : public QObject {
    Q_OBJECT
public:
    CrossFade(QWidget* owner, int milliseconds);
    void keepOldLook();
    // Shows the new look whole from now on.
    void cancel();
    void setLength(int milliseconds) { milliseconds_ = milliseconds; }
    // Paints `look` (the widget's present look), mixed with the old one while fading.
    void paint(QPainter& p, const std::function<void(QPainter&)>& look);
    bool running() const { return !old_.isNull(); }

private:
    QWidget* owner_;
    QVariantAnimation animation_;
    int milliseconds_;
    QPixmap old_;
};

// A spinner's angle: a turn a second while the widget is shown and spinning,
// still under reduced motion.
class Spin : public QObject {
    Q_OBJECT
public:
    explicit Spin(QWidget* owner);
    void setSpinning(bool on);
    bool spinning() const { return on_; }
    // Its animation runs: it wakes the event loop to turn.
    bool turning() const { return turn_.state() == QAbstractAnimation::Running; }
    double angle() const { return angle_; }

Q_SIGNALS:
    void turned(double angle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QWidget* owner_;
    QVariantAnimation turn_;
    bool on_ = false;
    double angle_ = 0;
};

// Holds one widget at its full height and glides its own height to the
// widget's when that changes, so content that appears or goes (a card, an
// alert) opens and closes rather than jumping. The widget shows from the top,
// cut at the bottom while the height moves.
class HeightGlide : public QWidget {
    Q_OBJECT
public:
    explicit HeightGlide(QWidget* body, QWidget* parent = nullptr);
    QWidget* body() const { return body_; }
    bool gliding() const { return height_.running(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // The height moved a step: whatever sizes itself to this widget lays out again.
    void heightMoved();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int bodyHeight(int width) const;
    int shown(int width) const;
    void follow();
    QWidget* body_;
    Tween height_;
    int laidWidth_ = -1;
};

}  // namespace tessavane::ui
