/*
 * Tests the accessibility check twice over. First it walks a hand-built window that holds one
 * control for each kind of problem. Then it walks the program's popover, each settings pane and
 * each pairing step, in English and again in Russian. The text tables are loaded once from
 * TEXT_TABLES_DIR and shared by every test. A factory gives MuteToggle a checkbox role whose state
 * leaves out checkable, so the checker's test for switches has something to find.
 */
#include <gtest/gtest.h>

#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "accessibility_check.h"
#include "text/l.h"
#include "ui/interface/interface.h"
#include "ui/pairing/pairing_window.h"
#include "ui/popover/popover_window.h"
#include "ui/settings/settings_window.h"
#include "ui/support/interface_fixture.h"
#include "ui/support/ui_session.h"

namespace tessavane::ui {
namespace {

using namespace std::chrono_literals;

const testing::TextTables& tables() {
    // The function-local static loads the tables on first use and keeps them for the rest of the
    // run.
    static const testing::TextTables loaded = testing::TextTables::load(QStringLiteral(TEXT_TABLES_DIR));
    return loaded;
}

// A toggle whose accessible side forgets to say it can be switched.
class MuteToggle : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    // The empty paint only gives the abstract button something to draw. The toggle matters here
    // for its class name and its checkable flag.
    void paintEvent(QPaintEvent*) override {}
};

QAccessibleInterface* muteToggleFactory(const QString& className, QObject* object) {
    // The factory answers for MuteToggle alone, matched by class name. Returning nullptr lets Qt
    // choose its usual interface for every other class.
    if (className == QLatin1String(MuteToggle::staticMetaObject.className())) return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::CheckBox);
    return nullptr;
}

TEST(AccessibilityCheck, FindsUnnamedKeyNamedUntranslatedSilentAndMuteControls) {
    testing::startUiSession();
    // These guard against an empty or misplaced tables folder, which would leave the key check
    // with nothing to find.
    ASSERT_FALSE(tables().keys.isEmpty());
    ASSERT_TRUE(tables().keys.contains(QStringLiteral("popover.quit")));
    // Installed before any widget exists, so the interface for MuteToggle comes from the factory.
    QAccessible::installFactory(muteToggleFactory);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QPushButton(QStringLiteral("Выйти"), &window));               // fine in Russian
    column->addWidget(new QPushButton(&window));                                         // no name
    column->addWidget(new QPushButton(QStringLiteral("popover.quit"), &window));         // a key
    column->addWidget(new QPushButton(QStringLiteral("Quit"), &window));                 // English
    auto* plain = new QWidget(&window);                                                  // takes focus, no role
    plain->setFocusPolicy(Qt::StrongFocus);
    plain->setAccessibleName(QStringLiteral("Перетащите файл"));
    column->addWidget(plain);
    auto* mute = new MuteToggle(&window);
    mute->setCheckable(true);
    mute->setAccessibleName(QStringLiteral("Без звука"));
    column->addWidget(mute);
    auto* picker = new QComboBox(&window);                                               // no label
    picker->addItems({QStringLiteral("Русский"), QStringLiteral("English")});
    column->addWidget(picker);
    auto* labelled = new QComboBox(&window);                                             // fine: its label says
    labelled->addItem(QStringLiteral("Как в системе"));
    auto* theme = new QLabel(QStringLiteral("Тема"), &window);
    theme->setBuddy(labelled);
    column->addWidget(theme);
    column->addWidget(labelled);
    // Hidden, so its missing name is never reported; the walk stops at invisible items.
    auto* hidden = new QPushButton(&window);  // not shown: not looked at
    hidden->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QStringList problems = testing::accessibilityProblems(&window, tables(), true);
    const QString all = problems.join(QStringLiteral("\n"));
    // Six problems: the unnamed button, the text key, the English name, the plain widget's role,
    // the unlabelled picker and the mute toggle.
    EXPECT_EQ(problems.size(), 6) << all.toStdString();
    EXPECT_EQ(problems.filter(QStringLiteral("no accessible name")).size(), 1) << all.toStdString();
    EXPECT_EQ(problems.filter(QStringLiteral("\"popover.quit\": named by a text key")).size(), 1) << all.toStdString();
    EXPECT_EQ(problems.filter(QStringLiteral("\"Quit\": English name")).size(), 1) << all.toStdString();
    EXPECT_EQ(problems.filter(QStringLiteral("role")).size(), 1) << all.toStdString();
    EXPECT_EQ(problems.filter(QStringLiteral("QComboBox \"Русский\": a picker without a label")).size(), 1) << all.toStdString();
    EXPECT_EQ(problems.filter(QStringLiteral("MuteToggle \"Без звука\": does not say it can be switched")).size(), 1) << all.toStdString();
    // English names are only a fault in the Russian interface.
    EXPECT_EQ(testing::accessibilityProblems(&window, tables(), false).size(), 5);
    // Removed so that later tests get Qt's usual interfaces.
    QAccessible::removeFactory(muteToggleFactory);
}

// The real windows on the real model, in English and in Russian.
class AccessibilityTree : public testing::InterfaceFixture {
protected:
    // Walks the window `show` brings up in each language; `what` names it in the report.
    void inBothLanguages(const QString& what, const std::function<QWidget*()>& show) {
        // show is called again after each language change, so each walk sees the window with that
        // language's texts.
        for (const char* language : {"en", "ru"}) {
            model->setLanguage(language);
            QWidget* window = show();
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            // Handles events queued while the window was shown before its tree is read.
            QApplication::processEvents();
            // Only the Russian pass looks for English names.
            const QStringList problems = testing::accessibilityProblems(window, tables(), language == std::string("ru"));
            EXPECT_TRUE(problems.isEmpty()) << what.toStdString() << " (" << language << "):\n  "
                                            << problems.join(QStringLiteral("\n  ")).toStdString();
        }
        // Sets the language back to English, so the next call starts the same way.
        model->setLanguage("en");
    }
};

TEST_F(AccessibilityTree, ThePopoverWhileLive) {
    start();
    // The popover is walked only once the summary reads ok, after up to 20 seconds, so the live
    // layout is the one checked; on failure the headline says why.
    ASSERT_TRUE(waitFor([&] { return model->summary().tone == Tone::ok; }, 20s)) << model->summary().headline;
    inBothLanguages(QStringLiteral("popover"), [&] {
        interface->showPopover();
        return static_cast<QWidget*>(interface->popover());
    });
}

TEST_F(AccessibilityTree, EverySettingsPane) {
    auto& ui = start();
    // Seven panes, each walked in two languages: fourteen walks in all.
    for (const char* pane : {"general", "microphone", "devices", "clipboard", "files", "link", "diagnostics"}) {
        inBothLanguages(QStringLiteral("settings ") + QLatin1String(pane), [&] {
            ui.openSettings();
            ui.settings()->select(pane);
            // The advanced settings of the connection open, so that their pickers are walked too.
            if (auto* advanced = ui.settings()->findChild<QPushButton*>(QStringLiteral("advanced")); advanced && !advanced->isChecked())
                advanced->click();
            // Clicking only while the button is unchecked keeps the second language's pass from
            // folding the advanced settings away again.
            return static_cast<QWidget*>(ui.settings());
        });
    }
}

TEST_F(AccessibilityTree, EveryPairingStep) {
    auto& ui = start();
    // The confirm step shows the link waiting for an answer.
    model->open("tessavane://pair?h=192.168.1.40&p=47702&k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8&n=GAMING-PC");
    // names[step] labels the report for PairingWindow::Step(step), so this array must keep the
    // order of the steps' values.
    const char* names[] = {"choose", "code", "check", "done", "confirm"};
    for (int step = 0; step < 5; ++step) {
        inBothLanguages(QStringLiteral("pairing ") + QLatin1String(names[step]), [&] {
            ui.openPairing();
            ui.pairing()->setStep(PairingWindow::Step(step));
            return static_cast<QWidget*>(ui.pairing());
        });
    }
}

}  // namespace
}  // namespace tessavane::ui

#include "accessibility_test.moc"
