#pragma once

#include <QFont>

namespace tessavane::ui {

// Text styles as multiples of the desktop's own font.
enum class TextStyle { micro, caption, captionStrong, body, medium, strong, summary, title, display, code };

QFont fontFor(TextStyle style);
// The same with tabular figures, for numbers that change while they are read.
QFont numberFont(TextStyle style);

}  // namespace tessavane::ui
