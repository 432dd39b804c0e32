#include "ui/design/theme.h"

#include <QApplication>
#include <QStyle>

#include <cmath>

#include "ui/design/desktop_appearance.h"
#include "ui/design/style_sheet.h"

namespace tessavane::ui {

AppTheme appThemeFromText(const QString& text) {
    if (text == QLatin1String("light")) return AppTheme::light;
    if (text == QLatin1String("dark")) return AppTheme::dark;
    return AppTheme::system;
}

Theme& Theme::instance() {
    static Theme* theme = new Theme;  // lives as long as the application's widgets
    return *theme;
}

Theme::Theme() {
    // Without a portal the desktop's own palette, as Qt found it before ours replaced it, tells light from dark.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    startupScheme_ = window.lightnessF() < 0.5 ? Scheme::dark : Scheme::light;
}

void Theme::follow(DesktopAppearance* desktop) {
    if (desktop_) disconnect(desktop_, nullptr, this, nullptr);
    desktop_ = desktop;
    if (desktop_) connect(desktop_, &DesktopAppearance::changed, this, [this] {
            applyToApplication();
            Q_EMIT changed();
        });
    applyToApplication();
    Q_EMIT changed();
}

void Theme::setAppTheme(AppTheme theme) {
    if (theme == theme_) return;
    theme_ = theme;
    applyToApplication();
    Q_EMIT changed();
}

Scheme Theme::desktopScheme() const {
    if (desktop_ && desktop_->colourScheme()) return *desktop_->colourScheme();
    return startupScheme_;
}

Scheme Theme::scheme() const {
    switch (theme_) {
    case AppTheme::light: return Scheme::light;
    case AppTheme::dark: return Scheme::dark;
    case AppTheme::system: break;
    }
    return desktopScheme();
}

bool Theme::reducedMotion() const { return desktop_ && !desktop_->animationsEnabled(); }

int Theme::duration(int milliseconds) const {
    if (reducedMotion()) return 0;
    const double factor = desktop_ ? desktop_->animationFactor() : 1.0;
    return static_cast<int>(std::lround(milliseconds * factor));
}

void Theme::applyToApplication() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const Scheme now = scheme();
    if (applied_ == now) return;
    applied_ = now;
    // Asked for by name, so a style made for nothing is never left behind on a second theme change.
    if (app->style()->name() != QLatin1String("fusion")) app->setStyle(QStringLiteral("Fusion"));
    app->setPalette(palette().widgetPalette());
    app->setStyleSheet(styleSheet(palette()));
}

}  // namespace tessavane::ui
