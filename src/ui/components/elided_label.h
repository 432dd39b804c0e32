#pragma once

#include <QLabel>

#include "ui/design/palette.h"
#include "ui/design/typography.h"

namespace tessavane::ui {

// A one-line text that shortens itself with an ellipsis when the room runs
// out and then shows the whole text as its tool tip.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(TextStyle style, Colour role, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setRole(Colour role);
    bool isElided() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void refreshTip();
    QString text_;
    Colour role_;
};

// The room a one-line text needs whole: its exact width rounded up (the rounded
// width can be a pixel short of what eliding measures).
int wholeTextWidth(const QFont& font, const QString& text);
// Whether painting `text` in `room` pixels ends it in "…", as the painter decides.
bool elides(const QFont& font, const QString& text, int room);

// A text that wraps over as many lines as it needs.
QLabel* wrappingLabel(const QString& text, TextStyle style, Colour role, QWidget* parent = nullptr);
// A one-line label that never shortens (buttons' neighbours, values, section labels).
QLabel* plainLabel(const QString& text, TextStyle style, Colour role, QWidget* parent = nullptr);
// Sets a label's text colour to a theme role, kept when the theme changes.
void setTextRole(QWidget* label, Colour role);

}  // namespace tessavane::ui
