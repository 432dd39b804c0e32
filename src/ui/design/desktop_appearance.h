#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

#include "ui/design/palette.h"

namespace tessavane::ui {

// The desktop's colour scheme and animation setting, read from the desktop
// portal's settings and followed while they change.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    // Asks the portal on `bus` once; a session without one leaves every value unknown.
    explicit DesktopAppearance(QDBusConnection bus, QObject* parent = nullptr);

    // The preferred scheme, or nothing when the desktop states no preference.
    std::optional<Scheme> colourScheme() const { return scheme_; }
    // False when the desktop turned animations off.
    bool animationsEnabled() const { return animations_ && animationFactor_ > 0.0; }
    // KDE's duration factor (1 elsewhere).
    double animationFactor() const { return animationFactor_; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void apply(const QString& group, const QString& key, const QVariant& value);
    QDBusConnection bus_;
    std::optional<Scheme> scheme_;
    bool animations_ = true;
    double animationFactor_ = 1.0;
};

}  // namespace tessavane::ui
