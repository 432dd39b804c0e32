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

}  // namespace tessavane::ui
