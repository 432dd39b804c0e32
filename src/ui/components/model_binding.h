#pragma once

// Views follow the models' change signals for as long as the view exists.

#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "shell/feature/change_signal.h"

namespace tessavane::ui {

// Calls `refresh` on every change until `owner` is destroyed.
void follow(QObject* owner, ChangeSignal& signal, std::function<void()> refresh);

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace tessavane::ui
