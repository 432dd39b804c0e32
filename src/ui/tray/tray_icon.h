#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include "shell/feature/feature_status.h"

namespace tessavane {
class AppModel;
}

namespace tessavane::ui {

// The icon the tray shows for the model's symbol: one colour for the desktop's
// scheme, dimmed while off or starting, the error triangle in the bad tone.
QIcon trayIcon(const QString& symbol, Tone tone);

// The tray icon: its picture and tool tip follow the model; a click asks for the popover.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(AppModel& model, QObject* parent = nullptr);
    QSystemTrayIcon& icon() { return icon_; }
    // The icon's rectangle on the screen, when the desktop tells it.
    QRect geometry() const { return icon_.geometry(); }

Q_SIGNALS:
    void clicked();

private:
    void refresh();
    AppModel& model_;
    QSystemTrayIcon icon_;
    QString shown_;
};

}  // namespace tessavane::ui
