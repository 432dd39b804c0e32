// The saved-file notice against a real session bus (a private dbus-daemon)
// with a notification service of the test's own on it.

#include "platform/linux/desktop_notice/desktop_notice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <chrono>
#include <memory>

#include "support/live_process.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;

// Answers Notify and keeps what it was told.
class NotificationService : public QDBusVirtualObject {
public:
    // An empty introspection is enough, since callers send Notify without asking what the object
    // offers.
    QString introspect(const QString&) const override { return {}; }
    // Only Notify is answered, with a uint32 ID as Notify returns; returning false leaves other
    // calls to Qt's default handling.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify")) return false;
        calls.push_back(message.arguments());
        connection.send(message.createReply(QVariantList{QVariant(1u)}));
        return true;
    }
    std::vector<QVariantList> calls;
};

// One private dbus-daemon and one QCoreApplication serve every test in the suite, kept in static
// members.
class DesktopNotice : public ::testing::Test {
protected:
    // The daemon prints its address on the first stdout line; exporting it before QCoreApplication
    // exists makes session bus connections in the process go to this daemon.
    static void SetUpTestSuite() {
        bus_ = std::make_unique<testing::LiveProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(bus_->waitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; }, 10s))
            << "dbus-daemon did not start: " << bus_->err();
        address_ = bus_->out().substr(0, bus_->out().find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        // Static because QCoreApplication requires argc and argv to stay valid for as long as it
        // exists.
        static int argc = 1;
        static char name[] = "desktop_notice_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application goes before the daemon, so Qt's bus connections close while the bus
        // still runs.
        app_.reset();
        bus_.reset();
    }

    // Pumps the Qt event loop in 20 ms slices so incoming bus messages reach the service on this
    // thread, then checks once more after the deadline.
    template <class F>
    static bool waitFor(F done, std::chrono::milliseconds limit = 3s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (done()) return true;
        }
        return done();
    }

    static inline std::unique_ptr<testing::LiveProcess> bus_;
    static inline std::unique_ptr<QCoreApplication> app_;
    static inline std::string address_;
};

// With no notification service on the bus, announceSavedFile must return within 2 s.
TEST_F(DesktopNotice, WithoutAServiceNothingWaitsOrBreaks) {
    const auto start = std::chrono::steady_clock::now();
    announceSavedFile("/home/player/Downloads/clip.mp4");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no answer is awaited";
}

TEST_F(DesktopNotice, ASavedFileIsAnnouncedWithItsName) {
    // A second, separately named connection owns the notification service, so calls from
    // announceSavedFile travel through the daemon.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address_), "service");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    NotificationService notifications;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &notifications));

    announceSavedFile("/home/player/Downloads/report (2).pdf");
    ASSERT_TRUE(waitFor([&] { return !notifications.calls.empty(); })) << "the service heard nothing";
    // Notify has eight arguments: app name, replaced ID, icon, summary, body, actions, hints and
    // timeout; the body carries only the file name, not its folder.
    const QVariantList& args = notifications.calls.front();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), "Tessavane");
    EXPECT_EQ(args[3].toString().toStdString(), L::t("files.notice.saved"));
    EXPECT_EQ(args[4].toString().toStdString(), L::t("files.notice.savedBody", "report (2).pdf"));
    // Unregistering and disconnecting frees the service name, so the next test can claim it again.
    service.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus("service");
}

// The body is markup to the server: a name the PC chose shows as written,
// and the hint names the desktop file the program installs.
TEST_F(DesktopNotice, TheNameIsShownAsWrittenAndTheEntryIsTheInstalledOne) {
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address_), "service");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    NotificationService notifications;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &notifications));

    announceSavedFile("/home/player/Downloads/<img src=x> Tom & Jerry.txt");
    ASSERT_TRUE(waitFor([&] { return !notifications.calls.empty(); })) << "the service heard nothing";
    const QVariantList& args = notifications.calls.front();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[4].toString().toStdString(),
              L::t("files.notice.savedBody", "&lt;img src=x&gt; Tom &amp; Jerry.txt"));
    // Hints arrive as a D-Bus dictionary wrapped in a QDBusArgument, so qdbus_cast is needed to
    // read them as a map.
    const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
    EXPECT_EQ(hints.value("desktop-entry").toString().toStdString(), "lab.quillor.tessavane");
    service.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus("service");
}

}  // namespace
}  // namespace tessavane
