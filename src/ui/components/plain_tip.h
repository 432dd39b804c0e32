#pragma once

#include <QString>

namespace tessavane::ui {

// A tool tip that shows `text` as it is. Qt takes a tip that merely looks like
// markup ("<b>", "<img src=…>") for rich text; names from the network and file
// names are the sender's to choose, so such a text is escaped into markup that
// shows it letter for letter.
QString plainTip(const QString& text);

}  // namespace tessavane::ui
