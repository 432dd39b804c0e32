/*
 * Owns the interface mode's windows and opens them around AppModel. The constructor applies the
 * model's theme and language once. It then reapplies them on each model change and routes open
 * requests to the settings window, the pairing window or the popover. start shows the tray icon,
 * whose clicks toggle the popover, or falls back to the settings window. The popover is built
 * lazily and kept when closed. The settings and pairing windows delete themselves on close; their
 * QPointer members then become null, so the next open builds a new window.
 */
#include "ui/interface/interface.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QShortcut>

#include <iostream>

#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/model_binding.h"
#include "ui/design/desktop_appearance.h"
#include "ui/design/theme.h"
#include "ui/pairing/pairing_window.h"
#include "ui/popover/popover_window.h"
#include "ui/settings/settings_window.h"
#include "ui/tray/tray_icon.h"

namespace tessavane::ui {
namespace {

void bringUp(QWidget* window) {
    // Raising and activating as well as showing brings a window that is already open to the front.
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

Interface::Interface(AppModel& model, Options options) : model_(model), options_(std::move(options)) {
    // Without a log callback, log lines go to standard output.
    if (!options_.log) options_.log = [](const std::string& line) { std::cout << line << std::endl; };
    desktop_ = std::make_unique<DesktopAppearance>(QDBusConnection::sessionBus());
    Theme::instance().follow(desktop_.get());
    // Called once before subscribing, so the theme and language apply from the start.
    followModel();
    follow(this, model.changed(), [this] { followModel(); });
    follow(this, model.openRequested(), [this] { handleOpen(); });
}

Interface::~Interface() {
    // Detaches the theme from desktop_ before that member is destroyed, which happens after this
    // body runs.
    Theme::instance().follow(nullptr);
    // Deleting through a QPointer that a closed window has already nulled does nothing.
    delete popover_;
    delete settings_;
    delete pairing_;
}

PopoverWindow* Interface::popover() const { return popover_; }
SettingsWindow* Interface::settings() const { return settings_; }
PairingWindow* Interface::pairing() const { return pairing_; }

void Interface::followModel() {
    // A missing theme setting means "system". The theme is reapplied only when this text changes.
    const std::string theme = model_.config().theme.value_or("system");
    if (theme != theme_) {
        theme_ = theme;
        Theme::instance().setAppTheme(appThemeFromText(qs(theme)));
    }
    if (L::code() != language_) {
        // language_ is empty only on the first call, when there is no popover to rebuild.
        const bool first = language_.empty();
        language_ = L::code();
        // The popover's texts are made when it is built: rebuild it in the new language.
        if (!first && popover_) {
            const bool shown = popover_->isVisible();
            const QPoint at = popover_->pos();
            // Deleting nulls popover_. A hidden popover is then rebuilt by the next showPopover; a
            // shown one is rebuilt now and moved back to where it was.
            delete popover_;
            if (shown) {
                showPopover();
                popover_->move(at);
            }
        }
    }
}

void Interface::start() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<TrayIcon>(model_);
        connect(tray_.get(), &TrayIcon::clicked, this, [this] {
            // A click hides a visible popover and otherwise shows it.
            if (popover_ && popover_->isVisible()) popover_->dismiss();
            else showPopover();
        });
        tray_->icon().show();
        return;
    }
    // Without a tray the program would live invisibly: say so, and show the settings.
    options_.log("tessavane: no system tray in this session, opening the settings window instead");
    openSettings();
}

void Interface::showPopover() {
    if (!popover_) {
        PopoverWindow::Actions actions;
        actions.openSettings = [this] { openSettings(); };
        actions.quit = [this] {
            if (options_.quit) options_.quit();
        };
        popover_ = new PopoverWindow(model_, std::move(actions));
        // Closing only hides the popover, so the same instance is reused until a language change
        // deletes it.
        popover_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    QRect anchor = tray_ ? tray_->geometry() : QRect();
    // With no tray, or a tray that reports no usable geometry, a 1×1 rect at the cursor serves as
    // the anchor.
    if (!anchor.isValid() || anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    popover_->showNear(anchor);
}

void Interface::settingsShortcut(QWidget* window) {
    // Ctrl+comma opens the settings from any of the program's windows.
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), window);
    connect(shortcut, &QShortcut::activated, this, [this] { openSettings(); });
}

void Interface::openSettings() {
    // Opening another window always hides the popover first.
    if (popover_) popover_->hide();
    if (!settings_) {
        settings_ = new SettingsWindow(model_);
        // WA_DeleteOnClose destroys the window on close and clears settings_, so the next call
        // builds a fresh window with a new shortcut.
        settings_->setAttribute(Qt::WA_DeleteOnClose);
        settingsShortcut(settings_);
    }
    bringUp(settings_);
}

void Interface::openPairing() {
    if (popover_) popover_->hide();
    if (!pairing_) {
        // The pairing window is given the port from the interface's options.
        pairing_ = new PairingWindow(model_, PairingWindow::Options{options_.pairingPort});
        pairing_->setAttribute(Qt::WA_DeleteOnClose);
        settingsShortcut(pairing_);
    }
    bringUp(pairing_);
}

void Interface::handleOpen() {
    const std::string& what = model_.openRequest();
    // Any other request, the empty one included, shows the popover.
    if (what == "settings") openSettings();
    else if (what == "pairing") openPairing();
    else showPopover();
}

}  // namespace tessavane::ui
