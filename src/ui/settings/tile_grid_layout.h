#pragma once

#include <QLayout>
#include <QList>

namespace tessavane::ui {

// Metric tiles in equal columns: as many per row as asked for while each
// gets at least 88 pixels and the room its text needs, else two per row (one
// where even two values do not fit), so a larger font or a longer language
// reflows the tiles instead of widening the window.
class TileGridLayout : public QLayout {
public:
    TileGridLayout(int widest, QWidget* parent = nullptr, int spacing = 0);
    ~TileGridLayout() override;

    static constexpr int leastTileWidth = 88;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // Tiles per row at this width (margins included).
    int columnsAt(int width) const;

private:
    QList<QLayoutItem*> shownItems() const;
    int widestTileMinimum() const;
    int rowHeight() const;
    int heightFor(int columns) const;

    int widest_;
    QList<QLayoutItem*> items_;
};

}  // namespace tessavane::ui
