#include "ui/components/row_button.h"

#include <QChildEvent>
#include <QLayout>
#include <QPainter>

#include "ui/components/state_layer.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"

namespace tessavane::ui {

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(Metrics::rowMinHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QSize RowButton::sizeHint() const {
    // As narrow as the content can be: names in a row elide rather than widen the list.
    const QSize content = layout() ? QSize(layout()->minimumSize().width(), layout()->sizeHint().height()) : QSize(200, 0);
    return {content.width(), std::max(content.height(), Metrics::rowMinHeight)};
}

void RowButton::childEvent(QChildEvent* e) {
    // The row takes every click, wherever on it the pointer is.
    if (e->polished() && e->child()->isWidgetType()) static_cast<QWidget*>(e->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    QAbstractButton::childEvent(e);
}

void RowButton::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    paintStateLayer(p, box, Radius::sm, pointerState(this, isDown()));
    if (hasFocus()) {
        p.setPen(QPen(t[Colour::focusRing], 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, Radius::sm, Radius::sm);
    }
}

}  // namespace tessavane::ui
