#include "ui/components/buttons.h"

#include <QPainter>
#include <QStyle>

#include "ui/components/motion.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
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

// Draws the spinner into the button's icon at each step of its turn.
class ButtonSpinner : public QObject {
public:
    explicit ButtonSpinner(QPushButton* button) : QObject(button), button_(button), idleIcon_(button->icon()) {
        setObjectName(QStringLiteral("busySpinner"));
        if (button_->iconSize().isEmpty()) button_->setIconSize(QSize(16, 16));
        connect(&spin_, &Spin::turned, this, [this](double angle) { draw(angle); });
        spin_.setSpinning(true);
        draw(spin_.angle());
    }
    // Puts the button's own icon back (not from the destructor: that may run while the button goes).
    void finish() { button_->setIcon(idleIcon_); }

private:
    void draw(double angle) {
        const QSize size = button_->iconSize();
        const qreal ratio = button_->devicePixelRatioF();
        QPixmap frame(size * ratio);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(size.width() / 2.0, size.height() / 2.0);
        p.rotate(angle);
        p.translate(-size.width() / 2.0, -size.height() / 2.0);
        const auto kind = button_->property("kind").toString();
        const Colour ink = kind == QLatin1String("primary") ? inkOf(ButtonKind::primary)
                           : kind == QLatin1String("link")  ? inkOf(ButtonKind::link)
                                                            : inkOf(ButtonKind::secondary);
        icons::paint(p, QStringLiteral("loader-2"), QRectF(QPointF(0, 0), QSizeF(size)), Theme::instance()[ink]);
        p.end();
        button_->setIcon(QIcon(frame));
    }
    QPushButton* button_;
    QIcon idleIcon_;
    Spin spin_{button_};
};

}  // namespace

void setButtonBusy(QPushButton* button, bool busy) {
    auto* spinner = static_cast<ButtonSpinner*>(
        button->findChild<QObject*>(QStringLiteral("busySpinner"), Qt::FindDirectChildrenOnly));
    if (busy && !spinner) new ButtonSpinner(button);
    if (!busy && spinner) {
        spinner->finish();
        delete spinner;
    }
}

bool isButtonBusy(const QPushButton* button) {
    return button->findChild<QObject*>(QStringLiteral("busySpinner"), Qt::FindDirectChildrenOnly) != nullptr;
}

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
