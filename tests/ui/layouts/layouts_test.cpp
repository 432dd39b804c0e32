#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/components/control_row_layout.h"
#include "ui/settings/tile_grid_layout.h"
#include "ui/support/ui_session.h"

namespace tessavane::ui {
namespace {

// A widget that asks for a given size and will not go below its minimum.
class Block : public QWidget {
public:
    Block(QSize minimum, QSize hint, QWidget* parent) : QWidget(parent), minimum_(minimum), hint_(hint) {}
    QSize minimumSizeHint() const override { return minimum_; }
    QSize sizeHint() const override { return hint_; }

private:
    QSize minimum_, hint_;
};

class Layouts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startUiSession(); }
};

QRect placed(QWidget* w) { return w->geometry(); }

TEST_F(Layouts, TilesSitFourToARowWhereEachGets88PixelsElseTwoElseOne) {
    constexpr int gap = 8;
    const struct {
        int tiles, widest, tileMinimum, width, columns;
    } cases[] = {
        {4, 4, 60, 4 * 88 + 3 * gap, 4},       // exactly 88 each
        {4, 4, 60, 4 * 88 + 3 * gap - 1, 2},   // a pixel short of it
        {4, 4, 100, 4 * 100 + 3 * gap, 4},     // a value that needs more than 88
        {4, 4, 100, 4 * 100 + 3 * gap - 1, 2},
        {4, 4, 200, 2 * 200 + gap, 2},         // two long values still fit side by side
        {4, 4, 200, 2 * 200 + gap - 1, 1},     // not even two
        {3, 3, 60, 3 * 88 + 2 * gap, 3},       // a row of three where it fits
        {3, 3, 60, 3 * 88 + 2 * gap - 1, 2},
        {4, 2, 60, 600, 2},                    // a card's two-by-two stays so however wide
    };
    for (const auto& c : cases) {
        QWidget grid;
        auto* layout = new TileGridLayout(c.widest, &grid, gap);
        std::vector<QWidget*> tiles;
        for (int i = 0; i < c.tiles; ++i) {
            tiles.push_back(new Block({c.tileMinimum, 40}, {c.tileMinimum + 10, 40}, &grid));
            layout->addWidget(tiles.back());
        }
        const std::string label = std::to_string(c.tiles) + " tiles of " + std::to_string(c.tileMinimum) + " at " +
                                  std::to_string(c.width);
        EXPECT_EQ(layout->columnsAt(c.width), c.columns) << label;
        layout->setGeometry(QRect(0, 0, c.width, layout->heightForWidth(c.width)));
        // Every tile gets its room, in rows of equal columns that fill the width and never overlap.
        const int rows = (c.tiles + c.columns - 1) / c.columns;
        EXPECT_EQ(layout->heightForWidth(c.width), rows * 40 + (rows - 1) * gap) << label;
        for (int i = 0; i < c.tiles; ++i) {
            const QRect r = placed(tiles[i]);
            EXPECT_GE(r.width(), c.tileMinimum) << label << ", tile " << i;
            EXPECT_EQ(r.top(), (i / c.columns) * (40 + gap)) << label << ", tile " << i;
            if (i % c.columns == c.columns - 1) {
                EXPECT_EQ(r.right(), c.width - 1) << label << ", tile " << i << " ends its row";
            }
            if (i % c.columns != 0) {
                EXPECT_EQ(r.left(), placed(tiles[i - 1]).right() + 1 + gap) << label << ", tile " << i;
            }
        }
    }
}

TEST_F(Layouts, TileGridNeverAsksForMoreThanItsWidestTile) {
    // What lets the window keep its width: one tile per row is the least the grid needs.
    QWidget grid;
    auto* layout = new TileGridLayout(4, &grid, 8);
    for (int minimum : {90, 210, 120, 100}) layout->addWidget(new Block({minimum, 40}, {minimum, 40}, &grid));
    EXPECT_EQ(layout->minimumSize().width(), 210);
}

// A tile whose value grows, as a live figure does.
class GrowingTile : public QWidget {
public:
    using QWidget::QWidget;
    void grow(int minimum) {
        minimum_ = minimum;
        updateGeometry();
    }
    QSize minimumSizeHint() const override { return {minimum_, 40}; }
    QSize sizeHint() const override { return {minimum_, 40}; }

private:
    int minimum_ = 60;
};

TEST_F(Layouts, TilesThatReflowPushWhatFollowsDown) {
    QWidget window;
    window.resize(300, 400);
    auto* column = new QVBoxLayout(&window);
    auto* grid = new QWidget(&window);
    auto* layout = new TileGridLayout(2, grid, 8);
    std::vector<GrowingTile*> tiles;
    for (int i = 0; i < 4; ++i) {
        tiles.push_back(new GrowingTile(grid));
        layout->addWidget(tiles.back());
    }
    column->addWidget(grid);
    auto* below = new QWidget(&window);
    below->setFixedHeight(30);
    column->addWidget(below);
    column->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(layout->columnsAt(grid->width()), 2);
    EXPECT_EQ(grid->height(), 2 * 40 + 8) << "two rows of two, no more";

    tiles[0]->grow(200);  // two no longer fit side by side
    ASSERT_EQ(layout->columnsAt(grid->width()), 1);
    // The window's layout takes a few turns of the event loop to hear of it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid->height() == layout->heightForWidth(grid->width()); }, 2000))
        << grid->height() << " high for " << layout->heightForWidth(grid->width());
    EXPECT_GE(below->y(), grid->mapTo(&window, tiles[3]->geometry().bottomLeft()).y())
        << "the last tile reaches under what follows the grid";
}

TEST_F(Layouts, AControlSitsBesideItsLabelWhileBothFitElseUnderIt) {
    QWidget row;
    auto* layout = new ControlRowLayout(&row, 12, 4);
    auto* label = new QLabel(QStringLiteral("Interface language of the whole program"), &row);
    label->setWordWrap(true);
    auto* control = new Block({120, 28}, {180, 28}, &row);
    layout->addWidget(label);
    layout->addWidget(control);
    const int labelLeast = label->minimumSizeHint().width();

    // Room for both: the control at the right edge, beside the label.
    const int wide = 600;
    layout->setGeometry(QRect(0, 0, wide, layout->heightForWidth(wide)));
    EXPECT_TRUE(layout->sideBySideAt(wide));
    EXPECT_EQ(control->geometry().right(), wide - 1);
    EXPECT_EQ(control->width(), 180) << "the control has the width it asks for";
    EXPECT_LE(label->geometry().right() + 12, control->geometry().left());
    EXPECT_LT(control->geometry().top(), label->geometry().bottom()) << "beside, not below";

    // The least room for both side by side, then a pixel less: the control goes under the label.
    const int least = labelLeast + 12 + 120;
    EXPECT_TRUE(layout->sideBySideAt(least));
    const int narrow = least - 1;
    EXPECT_FALSE(layout->sideBySideAt(narrow));
    const int height = layout->heightForWidth(narrow);
    layout->setGeometry(QRect(0, 0, narrow, height));
    EXPECT_GE(control->geometry().top(), label->geometry().bottom() + 1 + 4);
    EXPECT_EQ(control->geometry().left(), 0);
    EXPECT_EQ(control->geometry().bottom(), height - 1) << "the row's height holds both";
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the wrapped label is not cut";

    // Nothing wider than the wider of the two is needed.
    EXPECT_EQ(layout->minimumSize().width(), std::max(labelLeast, 120));
}

}  // namespace
}  // namespace tessavane::ui
