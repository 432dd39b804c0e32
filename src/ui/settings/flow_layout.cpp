/*
 * Implements FlowLayout: items are kept in insertion order, and one arrange routine both measures
 * and places them. setGeometry calls it to place items, heightForWidth calls it with placing off
 * to get the height a width needs, so the two agree on where lines break. sizeHint assumes a
 * single line and minimumSize the largest single item.
 */
#include "ui/settings/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace tessavane::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

// takeAt returns nullptr once the list is empty, which ends the loop; each layout item is deleted
// here.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    // An out-of-range index gives nullptr instead of touching the list.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    // One item per line at the narrowest.
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line when there is room.
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width() + (shown++ ? spacing() : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), lineHeight = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // The width is capped at the line's width, so an item wider than the area is squeezed to
        // fit instead of overflowing.
        const QSize size = item->sizeHint().boundedTo(QSize(area.width(), item->sizeHint().height()));
        // A break happens only when something is already on the line: with area x 0 and width 100,
        // spacing 8 and items 60 and 50 wide, the first sits at 0, x becomes 68, and 68 + 50
        // exceeds 100, so the second starts the next line.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + spacing();
            lineHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + spacing();
        lineHeight = std::max(lineHeight, size.height());
    }
    const QMargins m = contentsMargins();
    // The height runs from the rect's top to the last line's bottom, which includes the top
    // margin, plus the bottom margin.
    return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace tessavane::ui
