#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

#include <optional>

#include "features/devices/gamepad_state.h"

namespace tessavane::ui {

// A DualSense's live state drawn with the painter: triggers, shoulder
// buttons, d-pad, face buttons, sticks and touch points.
class DualSenseView : public QWidget {
    Q_OBJECT
public:
    explicit DualSenseView(QWidget* parent = nullptr);
    void setState(std::optional<GamepadState> state);
    // The colour the PC last gave the light bar; until it gives one, the link colour.
    void setLightbar(std::optional<QColor> colour);
    std::optional<QColor> lightbar() const { return lightbar_; }
    // "Pressed: ✕ R1 · 1 finger on the touchpad", also the accessible description.
    QString caption() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<GamepadState> state_;
    std::optional<QColor> lightbar_;
    QElapsedTimer sinceChange_;
};

}  // namespace tessavane::ui
