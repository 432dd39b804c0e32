/*
 * Draws an audio level as a bar with a peak-hold tick, plus an optional caption on the right and
 * an optional dB scale underneath; levels run from 0 to 1, where 1 is 0 dBFS and 0 is −60 dB.
 * setLevel makes the bar rise at once and fall at a fixed rate over the time since the previous
 * call. Reduced motion drops both the fall and the hold. Time comes from now_, which setClock can
 * replace. Sparkline draws a history of the same 0–1 levels against gridlines, aligned to the
 * right edge over a fixed number of slots.
 */
#include "ui/components/level_meter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "text/l.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

namespace tessavane::ui {
namespace {

// This is the fraction of the bar where the hot colour starts: 54 of the 60 dB span.
constexpr double hotLevel = 54.0 / 60.0;  // −6 dBFS
constexpr int captionWidth = 96;

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(numberFont(TextStyle::caption));
    // Both time stamps start at construction, so the first setLevel measures from there.
    updatedAt_ = heldAt_ = now_();
}

void LevelMeter::setClock(std::function<Clock::time_point()> now) {
    now_ = std::move(now);
    // The stamps are reset so that no interval is measured across two different clocks.
    updatedAt_ = heldAt_ = now_();
}

void LevelMeter::setShowsCaption(bool shows) {
    caption_ = shows;
    updateGeometry();
    update();
}

void LevelMeter::setShowsScale(bool shows) {
    scale_ = shows;
    updateGeometry();
    update();
}

void LevelMeter::setLevel(double level, bool muted) {
    target_ = std::clamp(level, 0.0, 1.0);
    muted_ = muted;
    const bool reduced = Theme::instance().reducedMotion();
    const auto now = now_();
    // The time since the previous call sets how far a falling bar may drop.
    const double seconds = std::chrono::duration<double>(now - updatedAt_).count();
    updatedAt_ = now;
    if (reduced || target_ >= shown_) {
        shown_ = target_;
    } else {
        // The bar falls 24/60 of full scale per second, which is 24 dB/s, and never below the
        // target. For example, a bar at 0.8 with a target of 0.2, updated 0.1 s later, shows 0.76.
        shown_ = std::max(target_, shown_ - seconds * 24.0 / 60.0);
    }
    if (reduced) {
        hold_ = shown_;
    } else if (shown_ >= hold_ || now - heldAt_ > std::chrono::milliseconds(1500)) {
        hold_ = shown_;
        heldAt_ = now;
    }
    setAccessibleDescription(caption());
    update();
}

QString LevelMeter::caption() const {
    if (muted_) return QString::fromStdString(L::t("meter.muted"));
    if (target_ <= 0.0) return QString::fromStdString(L::t("meter.silence"));
    // This maps the level onto dB: 0.5 gives −30, and 0.9 gives −6.
    const long long db = std::lround(target_ * 60.0 - 60.0);
    return QString::fromStdString(L::t("meter.peak", db));
}

QSize LevelMeter::sizeHint() const {
    // With the scale shown, the height is the bar, a 4 px gap and one text line. Otherwise it is
    // whichever is taller, the bar or the caption.
    const int h = scale_ ? Metrics::meterHeight + 4 + fontMetrics().height() : std::max(Metrics::meterHeight, caption_ ? fontMetrics().height() : 0);
    return {160, h};
}

// The minimum width is a 60 px bar, plus the caption's fixed width when the caption is shown.
QSize LevelMeter::minimumSizeHint() const { return {caption_ ? captionWidth + 60 : 60, sizeHint().height()}; }

void LevelMeter::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double barWidth = width() - (caption_ ? captionWidth : 0);
    // With the scale shown, the bar sits at the top so the labels fit beneath it; otherwise it is
    // centred vertically.
    const double top = scale_ ? 0.0 : (height() - Metrics::meterHeight) / 2.0;
    const QRectF track(0, top, barWidth, Metrics::meterHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(t[Colour::surfaceSunken]);
    p.drawRoundedRect(track, 4, 4);
    QPainterPath clip;
    clip.addRoundedRect(track, 4, 4);
    // The clip makes the square-cornered fills below follow the track's rounded ends.
    p.setClipPath(clip);
    const double fill = track.width() * shown_;
    if (muted_) {
        p.setBrush(QBrush(t[Colour::meterMuted], Qt::BDiagPattern));
        p.drawRect(QRectF(track.left(), track.top(), fill, track.height()));
    } else {
        const double hot = track.width() * hotLevel;
        p.setBrush(t[Colour::meterFill]);
        // For example, on a 200 px track at 0.95, the fill is 190 px: 180 px in the normal colour
        // and 10 px in the hot colour.
        p.drawRect(QRectF(track.left(), track.top(), std::min(fill, hot), track.height()));
        if (fill > hot) {
            p.setBrush(t[Colour::meterHot]);
            p.drawRect(QRectF(track.left() + hot, track.top(), fill - hot, track.height()));
        }
    }
    p.setClipping(false);
    if (!muted_ && hold_ > 0.0) {
        p.setBrush(t[Colour::textPrimary]);
        // The tick is 2 px wide and extends 1 px above and below the track, since the clip is off.
        // It is held inside the track, so a hold of 1.0 on 200 px sits at x = 198.
        p.drawRect(QRectF(std::min(track.width() - 2, track.width() * hold_), track.top() - 1, 2, track.height() + 2));
    }
    p.setPen(t[Colour::textSecondary]);
    if (caption_)
        p.drawText(QRectF(barWidth + 8, 0, captionWidth - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, caption());
    if (scale_) {
        p.setFont(fontFor(TextStyle::micro));
        const double y = track.bottom() + 4;
        for (int db : {-60, -40, -20, -6, 0}) {
            // This places each mark on the 60 dB span; for example, −20 lands at two-thirds of the
            // width.
            const double x = track.width() * (db + 60) / 60.0;
            const QString label = QString::number(db).replace(QLatin1Char('-'), QChar(0x2212));
            const double w = p.fontMetrics().horizontalAdvance(label);
            // The clamp keeps the −60 and 0 labels inside the track instead of centring them past
            // its edges.
            const double left = std::clamp(x - w / 2, 0.0, track.width() - w);
            p.drawText(QPointF(left, y + p.fontMetrics().ascent()), label);
        }
    }
}

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(48);
}

void Sparkline::setValues(std::vector<double> levels, std::size_t capacity) {
    values_ = std::move(levels);
    // The capacity is at least 2, so the step below never divides by zero.
    capacity_ = std::max<std::size_t>(2, capacity);
    update();
}

void Sparkline::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF well(rect());
    QPainterPath clip;
    clip.addRoundedRect(well, Radius::md, Radius::md);
    p.setClipPath(clip);
    p.fillRect(well, t[Colour::surfaceSunken]);
    p.setPen(QPen(t[Colour::separator], 1));
    for (double db : {-20.0, -40.0}) {
        // The gridlines use the same 60 dB span from top to bottom, so −20 lies a third of the way
        // down.
        const double y = well.top() + well.height() * (-db / 60.0);
        p.drawLine(QPointF(well.left(), y), QPointF(well.right(), y));
    }
    // Fewer than two values cannot form a line, so only the well and the gridlines are drawn.
    if (values_.size() < 2) return;
    const double step = well.width() / double(capacity_ - 1);
    // The newest value sits at the right edge. For example, a width of 100 with a capacity of 11
    // gives a step of 10, so 4 values start at x = 70.
    const double start = well.right() - step * double(values_.size() - 1);
    QPainterPath line;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        // Points keep 2 px clear of the top and bottom, and each value is clamped to 0–1.
        const QPointF point(start + step * double(i), well.bottom() - 2 - (well.height() - 4) * std::clamp(values_[i], 0.0, 1.0));
        i == 0 ? line.moveTo(point) : line.lineTo(point);
    }
    // The line is closed down to the bottom edge to make the area that is filled at 16% opacity
    // under it.
    QPainterPath area = line;
    area.lineTo(well.right(), well.bottom());
    area.lineTo(start, well.bottom());
    area.closeSubpath();
    QColor fill = t[Colour::meterFill];
    fill.setAlphaF(0.16);
    p.fillPath(area, fill);
    p.setPen(QPen(t[Colour::meterFill], 1.5));
    p.drawPath(line);
}

}  // namespace tessavane::ui
