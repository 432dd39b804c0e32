#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <array>
#include <optional>

namespace tessavane::ui {

// The 34 named colours, in the order of the palette file.
enum class Colour {
    surface, surfaceRaised, surfaceSunken, sidebar, selection, hoverOverlay, separator, border, borderStrong,
    textPrimary, textSecondary, textDisabled, textOnAccent, textLink,
    accent, accentSubtle, focusRing, controlFill, switchTrackOff, switchKnob,
    toneOk, toneOkSubtle, toneWarn, toneWarnSubtle, toneBad, toneBadSubtle, toneOff, toneNeutral, toneNeutralSubtle,
    meterFill, meterHot, meterMuted, shadow, trayGlyph,
};
inline constexpr int colourCount = static_cast<int>(Colour::trayGlyph) + 1;

// Registers the palette file and the icons embedded in the program.
void loadDesignResources();

QString colourName(Colour colour);
std::optional<Colour> colourNamed(const QString& name);

enum class Scheme { light, dark };

// One variant of the palette; read from the palette file embedded in the program.
class Palette {
public:
    static const Palette& of(Scheme scheme);
    // Reads a palette file's JSON; nothing (and a reason) when a colour is missing or unreadable.
    static std::optional<std::array<Palette, 2>> parse(const QByteArray& json, QString* why = nullptr);

    Scheme scheme() const { return scheme_; }
    QColor operator[](Colour colour) const { return colours_[static_cast<int>(colour)]; }
    // The widget palette every window of the program uses.
    QPalette widgetPalette() const;

private:
    Scheme scheme_ = Scheme::light;
    std::array<QColor, colourCount> colours_{};
};

}  // namespace tessavane::ui
