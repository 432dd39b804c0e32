#pragma once

#include <QObject>
#include <QPalette>

#include <optional>

#include "ui/design/palette.h"

namespace tessavane::ui {

class DesktopAppearance;

// The configuration's `theme`: "system", "light" or "dark".
enum class AppTheme { system, light, dark };
AppTheme appThemeFromText(const QString& text);

// The palette and motion every window draws with: the chosen theme, or the
// desktop's scheme for `system`, and the desktop's animation setting.
class Theme : public QObject {
    Q_OBJECT
public:
    static Theme& instance();

    // Follows this desktop's settings from now on (nullptr: none).
    void follow(DesktopAppearance* desktop);
    void setAppTheme(AppTheme theme);
    AppTheme appTheme() const { return theme_; }

    Scheme scheme() const;
    const Palette& palette() const { return Palette::of(scheme()); }
    QColor operator[](Colour colour) const { return palette()[colour]; }
    // The scheme of the desktop itself, which the tray icon follows whatever the theme.
    Scheme desktopScheme() const;

    bool reducedMotion() const;
    // An animation's length in milliseconds: 0 under reduced motion, else scaled by the desktop.
    int duration(int milliseconds) const;

    // Puts the palette and style sheet on the application.
    void applyToApplication();

Q_SIGNALS:
    void changed();

private:
    Theme();
    AppTheme theme_ = AppTheme::system;
    DesktopAppearance* desktop_ = nullptr;
    Scheme startupScheme_ = Scheme::light;
    std::optional<Scheme> applied_;
};

}  // namespace tessavane::ui
