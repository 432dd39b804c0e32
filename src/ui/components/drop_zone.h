#pragma once

#include <QWidget>

namespace tessavane::ui {

// Takes files dropped from the file manager, or one chosen after a click,
// and hands each path on.
class DropZone : public QWidget {
    Q_OBJECT
public:
    // `height` is 32 in the popover, 56 in the pane.
    explicit DropZone(int height, QWidget* parent = nullptr);
    bool isDragActive() const { return active_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void fileChosen(const QString& path);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    // A plain widget does not repaint when the pointer comes and goes; the hover layer needs it.
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void choose();
    void setActive(bool active);
    QString label() const;
    bool active_ = false;
    bool down_ = false;
    int height_;
};

}  // namespace tessavane::ui
