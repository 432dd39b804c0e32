/*
 * Draws a named symbol at a fixed square size, either alone or on a 32-pixel tile. Both widgets
 * record their look in a CrossFade before each change and paint through it; SymbolView also
 * rotates by a Spin's angle, repainting on each turn.
 */
#include "ui/components/symbol_view.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/components/tone_colours.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"

namespace tessavane::ui {

SymbolView::SymbolView(QString symbol, int size, Colour role, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), role_(role) {
    setFixedSize(size, size);
    // Each step of the spin repaints with the new angle.
    connect(&spin_, &Spin::turned, this, qOverload<>(&QWidget::update));
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    fade_.keepOldLook();
    symbol_ = symbol;
    update();
}

void SymbolView::setRole(Colour role) {
    // Setting a role also drops any explicit colour, so the call still counts as a change while
    // one is set.
    if (role == role_ && !colour_) return;
    fade_.keepOldLook();
    role_ = role;
    colour_.reset();
    update();
}

void SymbolView::setColour(std::optional<QColor> colour) {
    if (colour == colour_) return;
    fade_.keepOldLook();
    colour_ = colour;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fade_.paint(p, [this](QPainter& p) {
        const QColor c =
            !isEnabled() ? Theme::instance()[Colour::textDisabled] : colour_ ? *colour_ : Theme::instance()[role_];
        if (spin_.angle() != 0) {
            // Rotating about the centre keeps the symbol in place while it turns.
            p.translate(width() / 2.0, height() / 2.0);
            p.rotate(spin_.angle());
            p.translate(-width() / 2.0, -height() / 2.0);
        }
        icons::paint(p, symbol_, QRectF(rect()), c);
    });
}

IconTile::IconTile(QString symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
    setFixedSize(sizeHint());
}

QSize IconTile::sizeHint() const { return {Metrics::iconTile, Metrics::iconTile}; }

void IconTile::set(QString symbol, bool on, std::optional<Tone> trouble) {
    // Nothing changed: no fade and no repaint.
    if (symbol == symbol_ && on == on_ && trouble == trouble_) return;
    fade_.keepOldLook();
    symbol_ = std::move(symbol);
    on_ = on;
    trouble_ = trouble;
    update();
}

void IconTile::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QColor fill = t[Colour::accentSubtle], ink = t[Colour::textLink];
    // Off wins over trouble: a feature that is off stays grey, whatever it reports.
    if (!on_) {
        fill = t[Colour::controlFill];
        ink = t[Colour::toneOff];
    } else if (trouble_) {
        fill = toneSubtle(*trouble_);
        ink = toneColour(*trouble_);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fade_.paint(p, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), Radius::md, Radius::md);
        // An 18-pixel glyph centred in the 32-pixel tile sits 7 pixels in from each edge.
        const QRectF glyph(QPointF((width() - 18) / 2.0, (height() - 18) / 2.0), QSizeF(18, 18));
        icons::paint(p, symbol_, glyph, ink);
    });
}

}  // namespace tessavane::ui
