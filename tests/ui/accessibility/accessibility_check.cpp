/*
 * Walks a window's accessibility tree and gathers one line of text for each thing a screen reader
 * would stumble on; each line names the item by class, object name and accessible name.
 * TextTables::load reads every JSON text table in the English and Russian folders, putting all
 * keys into one shared set and each language's texts into its own set. walk then checks each
 * visible item's name against these sets. accessibilityProblems starts the walk at the window, and
 * an invisible item is skipped together with all its children.
 */
#include "accessibility_check.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace tessavane::testing {
namespace {

// These roles say what a control does. An item with one of them is checked for a name even when it
// takes no focus, and a focusable item with any other role is reported.
bool acts(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// Gives, for example, QPushButton#quit "Quit". Without an object the class reads as ?, and an
// empty name leaves out the quoted part.
QString describe(QAccessibleInterface* item) {
    QObject* o = item->object();
    QString what = o ? QString::fromLatin1(o->metaObject()->className()) : QStringLiteral("?");
    if (o && !o->objectName().isEmpty()) what += QLatin1Char('#') + o->objectName();
    const QString name = item->text(QAccessible::Name);
    return name.isEmpty() ? what : what + QStringLiteral(" \"") + name + QLatin1Char('"');
}

void walk(QAccessibleInterface* item, const TextTables& tables, bool russian, QStringList& problems, int depth) {
    // The depth cap of 64 bounds the recursion however deeply the tree nests.
    if (!item || depth > 64) return;
    const QAccessible::State state = item->state();
    if (state.invisible) return;
    const QAccessible::Role role = item->role();
    if (state.focusable || acts(role)) {
        QString name = item->text(QAccessible::Name).trimmed();
        // Qt names a picker by its current value on Linux and leaves its name to the label it is
        // "labelled by", which is what a screen reader then says.
        if (role == QAccessible::ComboBox && name == item->text(QAccessible::Value).trimmed()) {
            // The name comes from the first Label relation's target. No relation, or a label with
            // no name, leaves the name empty and is reported as an unlabelled picker.
            const auto labels = item->relations(QAccessible::Label);
            name = labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name).trimmed();
            if (name.isEmpty()) problems << describe(item) + QStringLiteral(": a picker without a label, known only by its value");
        }
        // A picker is left out here, because one known only by its value was reported above. A
        // name counts as English only when no Russian text is the same, so a word that both tables
        // share passes.
        if (name.isEmpty()) {
            if (role != QAccessible::ComboBox) problems << describe(item) + QStringLiteral(": no accessible name");
        }
        else if (tables.keys.contains(name)) problems << describe(item) + QStringLiteral(": named by a text key");
        else if (russian && tables.english.contains(name) && !tables.russian.contains(name))
            problems << describe(item) + QStringLiteral(": English name in the Russian interface");
        // This runs whatever the name was, so one control can add several lines.
        if (!acts(role)) problems << describe(item) + QStringLiteral(": takes focus but its role (%1) does not say what it does").arg(int(role));
    }
    // Only QAbstractButton subclasses get this check. Their accessible state must say they are
    // checkable and must match the widget's own checked flag.
    if (auto* button = qobject_cast<QAbstractButton*>(item->object()); button && button->isCheckable()) {
        if (!state.checkable) problems << describe(item) + QStringLiteral(": does not say it can be switched");
        else if (bool(state.checked) != button->isChecked()) problems << describe(item) + QStringLiteral(": says the wrong checked state");
    }
    // Children are visited in index order, so problems come out in tree order.
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), tables, russian, problems, depth + 1);
}

// A file that cannot be opened is skipped without a message. JSON that cannot be parsed gives an
// empty object and adds nothing.
void addTable(const QString& path, QSet<QString>& keys, QSet<QString>& texts) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = table.begin(); it != table.end(); ++it) {
        // Keys from both languages go into the one shared set.
        keys.insert(it.key());
        // Plural forms are objects of texts.
        if (it.value().isObject())
            for (const auto& form : it.value().toObject()) texts.insert(form.toString());
        else
            texts.insert(it.value().toString());
    }
}

}  // namespace

TextTables TextTables::load(const QString& folder) {
    TextTables tables;
    for (const auto& [language, texts] : {std::pair{QStringLiteral("en"), &tables.english}, std::pair{QStringLiteral("ru"), &tables.russian}}) {
        const QDir dir(folder + QLatin1Char('/') + language);
        for (const auto& file : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) addTable(dir.filePath(file), tables.keys, *texts);
    }
    return tables;
}

QStringList accessibilityProblems(QWidget* window, const TextTables& tables, bool russian) {
    QStringList problems;
    // A null interface ends the walk at once and gives no problems.
    walk(QAccessible::queryAccessibleInterface(window), tables, russian, problems, 0);
    return problems;
}

}  // namespace tessavane::testing
