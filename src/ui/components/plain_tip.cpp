/*
 * Returns text unchanged unless Qt might take it for rich text; otherwise converts it to escaped
 * HTML that keeps its whitespace.
 */
#include "ui/components/plain_tip.h"

#include <QTextDocument>

namespace tessavane::ui {

QString plainTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

}  // namespace tessavane::ui
