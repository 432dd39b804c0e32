#pragma once

#include <QAbstractButton>

namespace tessavane::ui {

// A whole list row that acts as one button: its children lay out the row's
// content and let the pointer through; it paints the hover, pressed and focus states.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void childEvent(QChildEvent*) override;
};

}  // namespace tessavane::ui
