#pragma once

#include <QLayout>

namespace tessavane::ui {

// A label and its control: side by side, the control at the right, while
// both fit; otherwise the control goes under the label, so a larger font or
// a longer language makes the row taller instead of the window wider.
class ControlRowLayout : public QLayout {
public:
    explicit ControlRowLayout(QWidget* parent = nullptr, int spacing = 0, int stackedSpacing = 0);
    ~ControlRowLayout() override;

    // The first item added is the label, the second the control.
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // Whether the control sits beside the label at this width (margins included).
    bool sideBySideAt(int width) const;

private:
    // Places the items in `rect` (only measures when `place` is false); returns the height used.
    int arrange(const QRect& rect, bool place) const;

    QLayoutItem* label_ = nullptr;
    QLayoutItem* control_ = nullptr;
    int stackedSpacing_;
};

}  // namespace tessavane::ui
