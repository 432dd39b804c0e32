#include "ui/design/desktop_appearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tessavane::ui {
namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");

// Older portals wrap the value of Read in a second variant.
QVariant unwrap(QVariant v) {
    for (int depth = 0; depth < 3 && v.canConvert<QDBusVariant>(); ++depth) v = v.value<QDBusVariant>().variant();
    return v;
}

}  // namespace

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
    if (!bus_.isConnected()) return;
    // Any sender: the portal's well-known name is owned by a connection whose
    // unique name the filter would have to learn first, and only the portal
    // sends this interface on this path.
    bus_.connect(QString(), path, interface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QDBusMessage)));
    const std::pair<QString, QString> wanted[] = {
        {appearanceGroup, QStringLiteral("color-scheme")},
        {gnomeGroup, QStringLiteral("enable-animations")},
        {kdeGroup, QStringLiteral("AnimationDurationFactor")},
    };
    for (const auto& [group, key] : wanted) {
        auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
        call << group << key;
        // A short wait: at start-up only, and a missing portal answers at once.
        const auto reply = bus_.call(call, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            apply(group, key, unwrap(reply.arguments().first()));
    }
}

// The whole message: Qt cannot match a slot typed (QString, QString, QDBusVariant) to it.
void DesktopAppearance::settingChanged(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.size() < 3) return;
    const auto before = std::tuple(scheme_, animations_, animationFactor_);
    apply(args[0].toString(), args[1].toString(), unwrap(args[2]));
    if (before != std::tuple(scheme_, animations_, animationFactor_)) Q_EMIT changed();
}

void DesktopAppearance::apply(const QString& group, const QString& key, const QVariant& value) {
    if (group == appearanceGroup && key == QLatin1String("color-scheme")) {
        bool ok = false;
        const uint v = value.toUInt(&ok);
        scheme_ = !ok ? std::nullopt : v == 1 ? std::optional(Scheme::dark) : v == 2 ? std::optional(Scheme::light) : std::nullopt;
    } else if (group == gnomeGroup && key == QLatin1String("enable-animations")) {
        if (value.typeId() == QMetaType::Bool) animations_ = value.toBool();
    } else if (group == kdeGroup && key == QLatin1String("AnimationDurationFactor")) {
        bool ok = false;
        const double f = value.toDouble(&ok);
        if (ok && f >= 0.0) animationFactor_ = f;
    }
}

}  // namespace tessavane::ui
