#pragma once

#include <QAbstractButton>

#include "ui/components/motion.h"

namespace tessavane::ui {

// Takes files dropped from the file manager, or one chosen after a click,
// and hands each path on. A button, so that keyboards and screen readers know it acts.
class DropZone : public QAbstractButton {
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
    void keyPressEvent(QKeyEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void choose();
    void paintLook(class QPainter& p);
    void setActive(bool active);
    QString label() const;
    bool active_ = false;
    int height_;
    CrossFade fade_{this, 120};
};

}  // namespace tessavane::ui
