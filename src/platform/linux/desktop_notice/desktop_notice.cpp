#include "platform/linux/desktop_notice/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <string>
#include <string_view>

#include "text/l.h"

namespace tessavane {

namespace {

// Notification servers read the body as markup: a name the PC chose must show
// as it is, not open a tag or a link.
std::string markupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

void announceSavedFile(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The desktop file's id, without ".desktop": how the server finds the icon and the app's settings.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("lab.quillor.tessavane"));
    notify << QStringLiteral("Tessavane") << 0u << QStringLiteral("document-save")
           << QString::fromStdString(L::t("files.notice.saved"))
           << QString::fromStdString(L::t("files.notice.savedBody", markupEscaped(file.filename().string()))) << QStringList() << hints
           << -1;
    // No reply is awaited: a missing service only means an error reply nobody reads.
    notify.setAutoStartService(true);
    bus.send(notify);
}

}  // namespace tessavane
