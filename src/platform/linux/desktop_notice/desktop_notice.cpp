#include "platform/linux/desktop_notice/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "text/l.h"

namespace tessavane {

void announceSavedFile(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tessavane"));
    notify << QStringLiteral("Tessavane") << 0u << QStringLiteral("document-save")
           << QString::fromStdString(L::t("files.notice.saved"))
           << QString::fromStdString(L::t("files.notice.savedBody", file.filename().string())) << QStringList() << hints
           << -1;
    // No reply is awaited: a missing service only means an error reply nobody reads.
    notify.setAutoStartService(true);
    bus.send(notify);
}

}  // namespace tessavane
