/*
 * Builds the general settings pane: the open-at-login switch with its note, the theme and language
 * pickers, one switch per feature, the daily update check with a check-now button, and the
 * version. Controls call AppModel or Feature setters when the person clicks or picks. One refresh
 * lambda reads the model back into the pane-wide controls on each model change, while each feature
 * switch has its own refresh tied to that feature's changed signal. Every refresh also runs once
 * when built, so the pane opens showing current values.
 */
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/model/app_model.h"
#include "text/app_language.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/components/switch_button.h"
#include "ui/design/metrics.h"
#include "ui/settings/panes.h"
#include "ui/settings/pane_parts.h"

namespace tessavane::ui {
namespace {

// A switch row whose label and note follow the model.
Switch* switchRow(BoxedList* list, const QString& label, QWidget* parent) {
    auto* toggle = new Switch(parent);
    list->addRow(controlRow(label, toggle, parent));
    return toggle;
}

}  // namespace

QWidget* generalPane(AppModel& model, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = paneColumn(pane);
    column->addWidget(new PaneHeader(QStringLiteral("gearshape"), qs(L::t("settings.pane.general")), nullptr, pane));
    column->addSpacing(Space::md);
    column->addWidget(restartBanner(model, pane));

    // Startup.
    auto* startup = addSection(column, qs(L::t("settings.general.startup")), pane);
    auto* login = switchRow(startup, qs(L::t("settings.general.openAtLogin")), pane);
    // The note sits under the section, outside the boxed list, and refresh shows it only when the
    // model gives a non-empty note.
    auto* loginNote = wrappingLabel({}, TextStyle::caption, Colour::textSecondary, pane);
    column->addSpacing(Space::xs);
    column->addWidget(loginNote);
    QObject::connect(login, &Switch::clicked, pane, [&model](bool on) { model.setAutostart(on); });

    // Appearance.
    auto* appearance = addSection(column, qs(L::t("settings.general.appearance")), pane);
    auto* theme = new QComboBox(pane);
    // Item data holds the setting string; refresh looks up cfg.theme, using "system" when it is
    // unset.
    theme->addItem(qs(L::t("theme.system")), QStringLiteral("system"));
    theme->addItem(qs(L::t("theme.light")), QStringLiteral("light"));
    theme->addItem(qs(L::t("theme.dark")), QStringLiteral("dark"));
    appearance->addRow(controlRow(qs(L::t("settings.general.theme")), theme, pane));
    QObject::connect(theme, &QComboBox::activated, pane,
                     [&model, theme](int i) { model.setTheme(theme->itemData(i).toString().toStdString()); });

    // Language.
    auto* languages = addSection(column, qs(L::t("settings.general.language.section")), pane,
                                 qs(L::t("settings.general.language.note")));
    auto* language = new QComboBox(pane);
    for (AppLanguage l : app_language::available) {
        const std::string code(app_language::text(l));
        // The system and en entries get their own labels; any other available language gets the
        // language.ru label.
        const std::string label = l == AppLanguage::system ? L::t("language.system")
                                  : l == AppLanguage::en   ? L::t("language.en")
                                                           : L::t("language.ru");
        // The item data is the language's code, which refresh matches against the stored setting.
        language->addItem(qs(label), qs(code));
    }
    languages->addRow(controlRow(qs(L::t("settings.general.language")), language, pane));
    QObject::connect(language, &QComboBox::activated, pane,
                     [&model, language](int i) { model.setLanguage(language->itemData(i).toString().toStdString()); });

    // Features.
    auto* features = addSection(column, qs(L::t("settings.general.features")), pane);
    for (const auto& feature : model.features()) {
        // `f` is a raw pointer into the model's feature list, so each feature must outlive the
        // pane.
        Feature* f = feature.get();
        auto* toggle = switchRow(features, qs(f->title()), pane);
        QObject::connect(toggle, &Switch::clicked, pane, [f](bool on) { f->setEnabled(on); });
        auto refresh = [f, toggle] { toggle->setChecked(f->isEnabled()); };
        // This refresh follows the feature's own changed signal and is tied to its switch.
        follow(toggle, f->changed(), refresh);
        refresh();
    }

    // Updates.
    auto* updates = addSection(column, qs(L::t("settings.general.updates")), pane, qs(L::t("update.reasksForMicrophone")));
    auto* daily = switchRow(updates, qs(L::t("settings.general.checkDaily")), pane);
    QObject::connect(daily, &Switch::clicked, pane, [&model](bool on) { model.setChecksForUpdates(on); });
    auto* checkNow = makeButton(qs(L::t("settings.general.checkNow")), ButtonKind::secondary, {}, ButtonSize::small, pane);
    auto* updateNote = wrappingLabel({}, TextStyle::caption, Colour::textSecondary, pane);
    auto* checkRow = new QWidget(pane);
    auto* checkLayout = new QHBoxLayout(checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkLayout->setSpacing(Space::md);
    checkLayout->addWidget(updateNote, 1);
    checkLayout->addWidget(checkNow, 0, Qt::AlignVCenter);
    updates->addRow(checkRow);
    // Without an update framework the check can only say where updates come from.
    QObject::connect(checkNow, &QPushButton::clicked, pane, [&model] { model.setNoticeText(model.updateNote()); });

    // About.
    auto* about = addSection(column, qs(L::t("settings.general.about")), pane, qs(L::t("settings.general.trademarks")));
    // The version is the application's version, or the built-in TESSAVANE_VERSION when the
    // application sets none.
    auto* version = plainLabel(QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral(TESSAVANE_VERSION)
                                                                               : QCoreApplication::applicationVersion(),
                               TextStyle::body, Colour::textSecondary, pane);
    about->addRow(controlRow(qs(L::t("settings.general.version")), version, pane));
    column->addStretch(1);

    auto refresh = [&model, login, loginNote, theme, language, daily, updateNote] {
        login->setChecked(model.autostart());
        const auto note = model.autostartNote();
        loginNote->setText(qs(note));
        loginNote->setVisible(!note.empty());
        const auto& cfg = model.config();
        // max turns a not-found -1 into 0, the system item, when the config holds an unknown
        // theme.
        theme->setCurrentIndex(std::max(0, theme->findData(qs(cfg.theme.value_or("system")))));
        // The stored setting goes through fromSetting and back to its code, so it compares with
        // the codes written as item data.
        const auto lang = app_language::text(app_language::fromSetting(cfg.language));
        // As with the theme, a code with no matching item selects the first item.
        language->setCurrentIndex(std::max(0, language->findData(qs(std::string(lang)))));
        daily->setChecked(model.checksForUpdates());
        // The same text the check-now button puts into the notice is also shown beside the button.
        updateNote->setText(qs(model.updateNote()));
    };
    follow(pane, model.changed(), refresh);
    refresh();
    return pane;
}

}  // namespace tessavane::ui
