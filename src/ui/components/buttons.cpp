#include "ui/components/buttons.h"

#include <QStyle>

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/typography.h"

namespace tessavane::ui {
namespace {

const char* kindName(ButtonKind kind) {
    switch (kind) {
    case ButtonKind::primary: return "primary";
    case ButtonKind::secondary: return "secondary";
    case ButtonKind::flat: return "flat";
    case ButtonKind::link: return "link";
    }
    return "secondary";
}

Colour inkOf(ButtonKind kind) {
    switch (kind) {
    case ButtonKind::primary: return Colour::textOnAccent;
    case ButtonKind::link: return Colour::textLink;
    default: return Colour::textPrimary;
    }
}

}  // namespace

void setButtonKind(QPushButton* button, ButtonKind kind, const QString& symbol) {
    button->setProperty("kind", QString::fromLatin1(kindName(kind)));
    if (!symbol.isEmpty()) {
        button->setIcon(icons::icon(symbol, inkOf(kind)));
        button->setIconSize(QSize(16, 16));
    } else {
        button->setIcon(QIcon());
    }
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

QPushButton* makeButton(const QString& text, ButtonKind kind, const QString& symbol, ButtonSize size, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(fontFor(TextStyle::medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    if (size == ButtonSize::small) button->setProperty("size", QStringLiteral("small"));
    if (size == ButtonSize::big) button->setProperty("size", QStringLiteral("big"));
    const int height = size == ButtonSize::small ? Metrics::smallButtonHeight
                       : size == ButtonSize::big ? Metrics::bigButtonHeight
                                                 : Metrics::buttonHeight;
    button->setFixedHeight(height);
    setButtonKind(button, kind, symbol);
    return button;
}

}  // namespace tessavane::ui
