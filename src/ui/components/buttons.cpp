/*
 * Builds and restyles push buttons whose look comes from a "kind" and an optional "size" dynamic
 * property plus a fixed height, and swaps a busy button's icon for a turning spinner. The busy
 * state is a child QObject named busySpinner. setButtonBusy() creates or deletes it,
 * isButtonBusy() only looks for it, and its constructor reads the "kind" property written by
 * setButtonKind() to pick the spinner's colour. The spinner is an icon engine that reads the
 * spin's angle whenever the button paints, so each turn only asks the button to repaint.
 */
#include "ui/components/buttons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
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
    // Reached only for a value outside the enumerators.
    return "secondary";
}

Colour inkOf(ButtonKind kind) {
    switch (kind) {
    case ButtonKind::primary: return Colour::textOnAccent;
    case ButtonKind::link: return Colour::textLink;
    // Flat and secondary buttons share the primary text colour.
    default: return Colour::textPrimary;
    }
}

// The spinner as an icon: drawn at the spin's angle whenever the button paints,
// so a turn repaints the button without laying it out again.
class SpinnerIcon : public QIconEngine {
public:
    SpinnerIcon(const Spin* spin, Colour ink) : spin_(spin), ink_(ink) {}
    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect).center();
        p->translate(centre);
        // The QPointer turns null once the spin is gone, and the icon is then drawn unrotated.
        p->rotate(spin_ ? spin_->angle() : 0.0);
        p->translate(-centre);
        const auto& theme = Theme::instance();
        icons::paint(*p, QStringLiteral("loader-2"), QRectF(rect), theme[mode == QIcon::Disabled ? Colour::textDisabled : ink_]);
        p->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap frame(size);
        frame.fill(Qt::transparent);  // Qt's own version leaves it uncleared
        QPainter p(&frame);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return frame;
    }
    // Copies point at the same spin, so every copy Qt makes turns together.
    QIconEngine* clone() const override { return new SpinnerIcon(*this); }

private:
    QPointer<const Spin> spin_;
    Colour ink_;
};

// Stands a turning spinner in for a busy button's icon.
class ButtonSpinner : public QObject {
public:
    explicit ButtonSpinner(QPushButton* button) : QObject(button), button_(button), idleIcon_(button->icon()) {
        setObjectName(QStringLiteral("busySpinner"));
        // Gives the spinner a size to draw at when the button had no icon size.
        if (button_->iconSize().isEmpty()) button_->setIconSize(QSize(16, 16));
        const auto kind = button_->property("kind").toString();
        // "flat" and unknown kinds take the secondary ink.
        const Colour ink = kind == QLatin1String("primary") ? inkOf(ButtonKind::primary)
                           : kind == QLatin1String("link")  ? inkOf(ButtonKind::link)
                                                            : inkOf(ButtonKind::secondary);
        button_->setIcon(QIcon(new SpinnerIcon(&spin_, ink)));
        connect(&spin_, &Spin::turned, button_, qOverload<>(&QWidget::update));
        spin_.setSpinning(true);
    }
    // Puts the button's own icon back (not from the destructor: that may run while the button goes).
    void finish() { button_->setIcon(idleIcon_); }

private:
    QPushButton* button_;
    QIcon idleIcon_;
    // button_ is declared before spin_, so it is already set when spin_ is built from it.
    Spin spin_{button_};
};

}  // namespace

void setButtonBusy(QPushButton* button, bool busy) {
    // A repeated busy call finds the existing spinner and adds no second one; a not-busy call on
    // an idle button does nothing.
    auto* spinner = static_cast<ButtonSpinner*>(
        button->findChild<QObject*>(QStringLiteral("busySpinner"), Qt::FindDirectChildrenOnly));
    if (busy && !spinner) new ButtonSpinner(button);
    if (!busy && spinner) {
        spinner->finish();
        // Deleting the child also drops its connection from the spin to the button.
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
    // Re-polishing makes style sheet rules that select on the kind property take effect; Qt does
    // not re-evaluate them when a property changes.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

QPushButton* makeButton(const QString& text, ButtonKind kind, const QString& symbol, ButtonSize size, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(fontFor(TextStyle::medium));
    button->setCursor(Qt::PointingHandCursor);
    // Stops the button from becoming a dialog's default when it takes focus, so Enter does not
    // press it.
    button->setAutoDefault(false);
    if (size == ButtonSize::small) button->setProperty("size", QStringLiteral("small"));
    if (size == ButtonSize::big) button->setProperty("size", QStringLiteral("big"));
    // Regular buttons carry no size property, so style rules see one only for small and big
    // buttons.
    const int height = size == ButtonSize::small ? Metrics::smallButtonHeight
                       : size == ButtonSize::big ? Metrics::bigButtonHeight
                                                 : Metrics::buttonHeight;
    button->setFixedHeight(height);
    setButtonKind(button, kind, symbol);
    return button;
}

}  // namespace tessavane::ui
