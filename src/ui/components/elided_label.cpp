#include "ui/components/elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/components/plain_tip.h"
#include "ui/design/theme.h"

namespace tessavane::ui {

ElidedLabel::ElidedLabel(TextStyle style, Colour role, QWidget* parent) : QWidget(parent), role_(role) {
    setFont(fontFor(style));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    refreshTip();
    update();
}

void ElidedLabel::setRole(Colour role) {
    role_ = role;
    update();
}

int wholeTextWidth(const QFont& font, const QString& text) {
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

// Only the painter's own answer says whether a text ends in "…": it measures
// more finely than the rounded width does.
bool elides(const QFont& font, const QString& text, int room) {
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, room) != text;
}

bool ElidedLabel::isElided() const { return elides(font(), text_, contentsRect().width()); }

QSize ElidedLabel::sizeHint() const { return {wholeTextWidth(font(), text_), fontMetrics().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("Mm…")), fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(isEnabled() ? Theme::instance()[role_] : Theme::instance()[Colour::textDisabled]);
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, contentsRect().width());
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void ElidedLabel::resizeEvent(QResizeEvent*) { refreshTip(); }

void ElidedLabel::refreshTip() { setToolTip(isElided() ? plainTip(text_) : QString()); }

namespace {

class RoleLabel : public QLabel {
public:
    RoleLabel(Colour role, QWidget* parent) : QLabel(parent), role_(role) {
        applyRole();
        connect(&Theme::instance(), &Theme::changed, this, [this] { applyRole(); });
    }
    void setRole(Colour role) {
        role_ = role;
        applyRole();
    }

protected:
    // A label first shown after a theme change (on a page that was hidden) is
    // polished only then, and the polish brings back the palette of the theme
    // it was made in: its colour is set again afterwards.
    bool event(QEvent* e) override {
        const bool handled = QLabel::event(e);
        if (e->type() == QEvent::Polish) applyRole();
        return handled;
    }

private:
    void applyRole() {
        QPalette pal = palette();
        pal.setColor(QPalette::Active, QPalette::WindowText, Theme::instance()[role_]);
        pal.setColor(QPalette::Inactive, QPalette::WindowText, Theme::instance()[role_]);
        pal.setColor(QPalette::Disabled, QPalette::WindowText, Theme::instance()[Colour::textDisabled]);
        setPalette(pal);
    }
    Colour role_;
};

}  // namespace

QLabel* wrappingLabel(const QString& text, TextStyle style, Colour role, QWidget* parent) {
    auto* label = new RoleLabel(role, parent);
    label->setText(text);
    label->setFont(fontFor(style));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Its height follows its width; it takes no spare height, so rows stay packed.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

QLabel* plainLabel(const QString& text, TextStyle style, Colour role, QWidget* parent) {
    auto* label = new RoleLabel(role, parent);
    label->setText(text);
    label->setFont(fontFor(style));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextRole(QWidget* widget, Colour role) {
    if (auto* label = dynamic_cast<RoleLabel*>(widget)) label->setRole(role);
    else if (auto* elided = qobject_cast<ElidedLabel*>(widget)) elided->setRole(role);
}

}  // namespace tessavane::ui
