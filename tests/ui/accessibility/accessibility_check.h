#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

namespace tessavane::testing {

// The texts of the program's tables: their keys, and the texts of one language.
struct TextTables {
    QSet<QString> keys;
    QSet<QString> english;
    QSet<QString> russian;
    static TextTables load(const QString& folder);
};

// What a screen reader would stumble on in a window, walking its accessibility
// tree: a visible control (anything that takes focus or acts) without a name,
// named by a raw text key, or, while the interface speaks Russian, by an
// English text; a picker that no label names; a control that acts without a
// role saying so; a checkable button that does not say it is checkable or
// whether it is checked.
QStringList accessibilityProblems(QWidget* window, const TextTables& tables, bool russian);

}  // namespace tessavane::testing
