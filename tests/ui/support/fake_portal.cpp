/*
 * Serves the desktop portal's Settings interface on the test's session bus from a thread of its
 * own. run() registers a FakePortal under the portal's service name on a private connection, sets
 * `ready`, and answers Read calls from its event loop until the thread quits. The scheme and
 * animation values are copied in once at start. Later changes reach the program only as
 * SettingChanged signals, which change() sends from a separate dbus-send process.
 */
#include "ui/support/fake_portal.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>

#include "ui/support/ui_session.h"

namespace tessavane::testing {

class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme = 0;
    std::atomic<bool> animations = true;

public Q_SLOTS:
    // Only the two keys below are answered, each as a variant nested inside a variant. Any other
    // group and key gets a NotFound error reply, after which the empty return value is not sent.
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(scheme))));
        if (group == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(bool(animations))));
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
        return {};
    }
};

void PortalThread::change(const QString& group, const QString& key, const QString& typedValue) {
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--bus=") + sessionBusAddress(), QStringLiteral("--type=signal"),
                QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Settings.SettingChanged"),
                QStringLiteral("string:") + group, QStringLiteral("string:") + key, QStringLiteral("variant:") + typedValue});
    EXPECT_TRUE(send.waitForFinished(5000));
    EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
}

void PortalThread::run() {
    FakePortal fake;
    fake.scheme = scheme;
    fake.animations = animations;
    {
        // This is a named connection of its own, so the exported object is served from this
        // thread. The name keeps the connection open after `bus` leaves scope, until
        // disconnectFromBus runs after exec() returns.
        auto bus = QDBusConnection::connectToBus(sessionBusAddress(), QStringLiteral("portal"));
        bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &fake, QDBusConnection::ExportAllSlots);
    }
    ready = true;
    exec();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
}

}  // namespace tessavane::testing

#include "fake_portal.moc"
