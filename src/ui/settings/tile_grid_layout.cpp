/*
 * Lays out tiles in equal columns with a single shared row height. Hidden items are skipped
 * throughout. columnsAt picks how many columns fit a width, heightFor turns a column count into a
 * height, and heightForWidth and setGeometry combine the two. Widgets therefore reflow into fewer
 * columns instead of forcing more width. The layout owns its items and deletes them on
 * destruction.
 */
#include "ui/settings/tile_grid_layout.h"

#include <QWidget>

#include <algorithm>

namespace tessavane::ui {

// widest is clamped to at least 1, so the column count is never 0 and the divisions in setGeometry
// and heightFor stay defined.
TileGridLayout::TileGridLayout(int widest, QWidget* parent, int spacing) : QLayout(parent), widest_(std::max(1, widest)) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

TileGridLayout::~TileGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void TileGridLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* TileGridLayout::takeAt(int index) {
    // An out-of-range index returns null, which is what ends the destructor's loop.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QList<QLayoutItem*> TileGridLayout::shownItems() const {
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.append(item);
    return shown;
}

int TileGridLayout::widestTileMinimum() const {
    int widest = 0;
    for (const QLayoutItem* item : shownItems()) widest = std::max(widest, item->minimumSize().width());
    return widest;
}

int TileGridLayout::rowHeight() const {
    int height = 0;
    for (const QLayoutItem* item : shownItems()) height = std::max(height, item->sizeHint().height());
    return height;
}

int TileGridLayout::columnsAt(int width) const {
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right();
    const int most = std::max(1, std::min(widest_, int(shownItems().size())));
    const int need = std::max(leastTileWidth, widestTileMinimum());
    // For example, with widest_ 4, four tiles, an 88-pixel need and a spacing of 8, all four fit
    // once the room reaches 4·88 + 3·8 = 376.
    if (most * need + (most - 1) * spacing() <= room) return most;
    // Two per row; one only where even two values do not fit side by side.
    const int two = std::min(most, 2);
    // The fallback checks only the tiles' own minimum, without the 88-pixel floor, so two narrow
    // values can still share a row.
    return two * widestTileMinimum() + (two - 1) * spacing() <= room ? two : 1;
}

int TileGridLayout::heightFor(int columns) const {
    const int tiles = int(shownItems().size());
    if (tiles == 0) return 0;
    // This is ceiling division: 5 tiles in 2 columns take 3 rows.
    const int rows = (tiles + columns - 1) / columns;
    const QMargins m = contentsMargins();
    return rows * rowHeight() + (rows - 1) * spacing() + m.top() + m.bottom();
}

int TileGridLayout::heightForWidth(int width) const { return heightFor(columnsAt(width)); }

QSize TileGridLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    // The minimum assumes a single column, the narrowest arrangement columnsAt can return.
    return {widestTileMinimum() + m.left() + m.right(), heightFor(1)};
}

QSize TileGridLayout::sizeHint() const {
    const int columns = std::max(1, std::min(widest_, int(shownItems().size())));
    int widest = leastTileWidth;
    for (const QLayoutItem* item : shownItems()) widest = std::max(widest, item->sizeHint().width());
    const QMargins m = contentsMargins();
    return {columns * widest + (columns - 1) * spacing() + m.left() + m.right(), heightFor(columns)};
}

void TileGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QList<QLayoutItem*> shown = shownItems();
    if (shown.isEmpty()) return;
    const QRect area = rect.marginsRemoved(contentsMargins());
    // columnsAt removes the margins itself, so it gets the full rectangle's width.
    const int columns = columnsAt(rect.width());
    const int height = rowHeight();
    // Equal columns; the pixels that do not divide evenly go to the first ones.
    const int room = area.width() - (columns - 1) * spacing();
    for (int i = 0; i < shown.size(); ++i) {
        const int column = i % columns, row = i / columns;
        // For example, a room of 301 pixels in 3 columns gives widths 101, 100 and 100, with
        // offsets 0, 101 + spacing and 201 + 2·spacing.
        const int x = area.x() + column * (room / columns) + std::min(column, room % columns) + column * spacing();
        const int width = room / columns + (column < room % columns ? 1 : 0);
        shown[i]->setGeometry(QRect(x, area.y() + row * (height + spacing()), width, height));
    }
}

}  // namespace tessavane::ui
