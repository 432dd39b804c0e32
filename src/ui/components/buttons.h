#pragma once

#include <QPushButton>

namespace tessavane::ui {

enum class ButtonKind { primary, secondary, flat, link };
enum class ButtonSize { small, regular, big };

// A push button in one of the program's styles, with an optional symbol.
QPushButton* makeButton(const QString& text, ButtonKind kind, const QString& symbol = {},
                        ButtonSize size = ButtonSize::regular, QWidget* parent = nullptr);
// Restyles a button (primary while muted, secondary otherwise, say).
void setButtonKind(QPushButton* button, ButtonKind kind, const QString& symbol = {});
// While busy, a turning spinner stands for the button's icon (a still one with
// animations off); after, the icon comes back.
void setButtonBusy(QPushButton* button, bool busy);
bool isButtonBusy(const QPushButton* button);

}  // namespace tessavane::ui
