/*
 * Paints status dots and two widgets built on them: a feature's state word, with a pill behind the
 * warning tones, and a standalone dot that shows either a tone or live activity. Every setter
 * records the current look in a CrossFade before changing state, and each paintEvent draws through
 * that fade, so changes blend instead of jumping.
 */
#include "ui/components/state_word.h"

#include <QPainter>

#include "ui/components/tone_colours.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

namespace tessavane::ui {

void paintDot(QPainter& p, QPointF centre, Tone tone) {
    // With statusDot at 8 the radius is 4.
    const double r = Metrics::statusDot / 2.0;
    if (tone == Tone::off) {
        p.setPen(QPen(toneColour(Tone::off), 1.5));
        p.setBrush(Qt::NoBrush);
        // Shrinking by half the 1.5 pen width keeps the ring's outer edge on the same 4-pixel
        // circle that a filled dot covers.
        p.drawEllipse(centre, r - 0.75, r - 0.75);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(toneColour(tone));
        p.drawEllipse(centre, r, r);
    }
}

StateWordView::StateWordView(QWidget* parent) : QWidget(parent) {
    // The caption font is set first because the weight is then changed on a copy read back through
    // font().
    setFont(fontFor(TextStyle::caption));
    QFont f = font();
    f.setWeight(QFont::Medium);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool StateWordView::pill() const { return tone_ == Tone::neutral || tone_ == Tone::warn || tone_ == Tone::bad; }

void StateWordView::set(Tone tone, const QString& word) {
    // An unchanged pair returns before keepOldLook, so it starts no fade.
    if (tone == tone_ && word == word_) return;
    fade_.keepOldLook();
    tone_ = tone;
    word_ = word;
    setAccessibleName(word);
    // A new word changes the width, so the layout must ask again.
    updateGeometry();
    update();
}

QSize StateWordView::sizeHint() const {
    const int text = fontMetrics().horizontalAdvance(word_);
    // The dot, a 5-pixel gap, then the text; for text 40 wide: 8 + 5 + 40 = 53, giving 69 as a
    // pill (8 of padding on each side) and 54 plain.
    const int inner = Metrics::statusDot + 5 + text;
    return {pill() ? inner + 16 : inner + 1, 20};
}

void StateWordView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fade_.paint(p, [this](QPainter& p) {
        const auto& t = Theme::instance();
        double x = 0;
        if (pill()) {
            p.setPen(Qt::NoPen);
            p.setBrush(toneSubtle(tone_));
            // A radius of half the 20-pixel height gives fully rounded ends.
            p.drawRoundedRect(QRectF(0, 0, width(), 20), 10, 10);
            x = 8;
        }
        paintDot(p, QPointF(x + Metrics::statusDot / 2.0, height() / 2.0), tone_);
        p.setPen(pill() ? t[Colour::textPrimary] : t[Colour::textSecondary]);
        p.drawText(QRectF(x + Metrics::statusDot + 5, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, word_);
    });
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

void StatusDot::setTone(Tone tone) {
    // Leaving activity mode always fades, even when the tone stays the same.
    if (activity_ || tone != tone_) fade_.keepOldLook();
    activity_ = false;
    tone_ = tone;
    update();
}

void StatusDot::setActive(bool live) {
    // Input shows at once; the dot fades hollow once it stops.
    if (activity_ && live_ && !live) fade_.keepOldLook();
    // Going live drops any running fade, so new input shows at once.
    if (live && !live_) fade_.cancel();
    activity_ = true;
    if (live == live_) return;
    live_ = live;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fade_.paint(p, [this](QPainter& p) {
        const QPointF centre(width() / 2.0, height() / 2.0);
        // The halo reaches 3 pixels beyond the dot's radius of 4, within the fixed 14×14 size.
        if (activity_ && live_) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::instance()[Colour::toneOkSubtle]);
            p.drawEllipse(centre, Metrics::statusDot / 2.0 + 3, Metrics::statusDot / 2.0 + 3);
        }
        paintDot(p, centre, activity_ ? (live_ ? Tone::ok : Tone::off) : tone_);
    });
}

}  // namespace tessavane::ui
