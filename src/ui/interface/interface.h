#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tessavane {
class AppModel;
}

namespace tessavane::ui {

class DesktopAppearance;
class PairingWindow;
class PopoverWindow;
class SettingsWindow;
class TrayIcon;

// Interface mode's windows around the application model: the tray icon and
// its popover, the settings and pairing windows, opened by the model's
// requests, the tray, the settings shortcut and each other.
class Interface : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> quit;
        std::function<void(const std::string&)> log;
        std::uint16_t pairingPort = 47703;
    };
    Interface(AppModel& model, Options options);
    ~Interface() override;

    // Shows the tray icon, or where there is no tray, says so once and opens the settings.
    void start();
    void showPopover();
    void openSettings();
    void openPairing();

    PopoverWindow* popover() const;
    SettingsWindow* settings() const;
    PairingWindow* pairing() const;
    TrayIcon* tray() const { return tray_.get(); }

private:
    void followModel();
    void settingsShortcut(QWidget* window);
    void handleOpen();
    AppModel& model_;
    Options options_;
    std::unique_ptr<DesktopAppearance> desktop_;
    std::unique_ptr<TrayIcon> tray_;
    QPointer<PopoverWindow> popover_;
    QPointer<SettingsWindow> settings_;
    QPointer<PairingWindow> pairing_;
    std::string language_;
    std::string theme_;
};

}  // namespace tessavane::ui
