#pragma once

#include <QAbstractButton>

#include "ui/components/motion.h"

namespace tessavane::ui {

// The on/off switch: a 36×20 track with a sliding knob.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    Tween position_{0.0, 150};  // 0 off, 1 on
};

}  // namespace tessavane::ui
