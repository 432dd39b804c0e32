/*
 * Loads the two colour palettes, light and dark, from an embedded JSON resource and maps colour
 * roles to and from their names. Palette::parse checks the document, Palette::of loads it once on
 * first use and aborts if it is unusable, and widgetPalette turns one palette into a QPalette for
 * standard widgets. The names table must follow the order of the Colour enum, since both
 * directions of the name lookup index it by the enum's value.
 */
#include "ui/design/palette.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

// Resources of a static library are registered by name, outside any namespace.
static void registerDesignResources() { Q_INIT_RESOURCE(tessavane_ui_design); }

namespace tessavane::ui {

// Safe to call any number of times: a function-local static runs the registration on the first
// call only.
void loadDesignResources() {
    static const bool once = (registerDesignResources(), true);
    (void)once;
}

namespace {

// Must list every Colour in enum order, because colourName and colourNamed convert between enum
// values and indexes here.
constexpr const char* names[colourCount] = {
    "surface", "surfaceRaised", "surfaceSunken", "sidebar", "selection", "hoverOverlay", "separator", "border",
    "borderStrong", "textPrimary", "textSecondary", "textDisabled", "textOnAccent", "textLink", "accent",
    "accentSubtle", "focusRing", "controlFill", "switchTrackOff", "switchKnob", "toneOk", "toneOkSubtle", "toneWarn",
    "toneWarnSubtle", "toneBad", "toneBadSubtle", "toneOff", "toneNeutral", "toneNeutralSubtle", "meterFill",
    "meterHot", "meterMuted", "shadow", "trayGlyph",
};

// The reason defaults to the open failure and is overwritten by parse when the file opens but does
// not parse.
std::array<Palette, 2> loadEmbedded() {
    loadDesignResources();
    QFile file(QStringLiteral(":/tessavane/palette.json"));
    QString why = QStringLiteral("the embedded palette cannot be opened");
    if (file.open(QIODevice::ReadOnly)) {
        if (auto both = Palette::parse(file.readAll(), &why)) return *both;
    }
    // The palette is part of the program; without it nothing can be drawn.
    std::fprintf(stderr, "tessavane: %s\n", qPrintable(why));
    // Never returns on failure, so every caller of Palette::of gets a full palette.
    std::abort();
}

}  // namespace

// Indexes the names table directly by the enum's value.
QString colourName(Colour colour) { return QString::fromLatin1(names[static_cast<int>(colour)]); }

// A linear search over all names; an unknown or empty name gives nothing.
std::optional<Colour> colourNamed(const QString& name) {
    for (int i = 0; i < colourCount; ++i)
        if (name == QLatin1String(names[i])) return static_cast<Colour>(i);
    return std::nullopt;
}

// Index 0 is always the light palette and 1 the dark one.
std::optional<std::array<Palette, 2>> Palette::parse(const QByteArray& json, QString* why) {
    auto fail = [&](QString reason) -> std::optional<std::array<Palette, 2>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(json, &error);
    // Only malformed JSON fails here; a valid document of the wrong shape yields no entries and
    // fails below on a missing colour.
    if (doc.isNull()) return fail(QStringLiteral("palette: ") + error.errorString());
    std::array<Palette, 2> both;
    both[0].scheme_ = Scheme::light;
    both[1].scheme_ = Scheme::dark;
    std::array<bool, colourCount> seen{};
    for (const auto& entry : doc.object().value(QStringLiteral("colours")).toArray()) {
        const auto object = entry.toObject();
        const auto name = object.value(QStringLiteral("name")).toString();
        const auto colour = colourNamed(name);
        // Entries with unknown names are skipped rather than rejected.
        if (!colour) continue;
        const int index = static_cast<int>(*colour);
        const char* variants[2] = {"light", "dark"};
        for (int v = 0; v < 2; ++v) {
            const QColor c = QColor::fromString(object.value(QLatin1String(variants[v])).toString());
            // One unreadable variant fails the whole palette, naming the colour and the variant.
            if (!c.isValid()) return fail(QStringLiteral("palette: %1 has no readable %2 colour").arg(name, variants[v]));
            // A second entry with the same name overwrites the first.
            both[v].colours_[index] = c;
        }
        seen[index] = true;
    }
    for (int i = 0; i < colourCount; ++i)
        if (!seen[i]) return fail(QStringLiteral("palette: colour %1 is missing").arg(QLatin1String(names[i])));
    return both;
}

const Palette& Palette::of(Scheme scheme) {
    // Loaded once, on the first call from either scheme.
    static const std::array<Palette, 2> both = loadEmbedded();
    return both[scheme == Scheme::dark ? 1 : 0];
}

QPalette Palette::widgetPalette() const {
    const auto& p = *this;
    QPalette q;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // The disabled group swaps in the disabled text colour; the other two groups are
        // identical.
        const QColor text = disabled ? p[Colour::textDisabled] : p[Colour::textPrimary];
        q.setColor(group, QPalette::Window, p[Colour::surface]);
        q.setColor(group, QPalette::WindowText, text);
        q.setColor(group, QPalette::Base, p[Colour::surfaceRaised]);
        q.setColor(group, QPalette::AlternateBase, p[Colour::surfaceSunken]);
        q.setColor(group, QPalette::Text, text);
        q.setColor(group, QPalette::ButtonText, text);
        q.setColor(group, QPalette::BrightText, p[Colour::textOnAccent]);
        q.setColor(group, QPalette::PlaceholderText, disabled ? p[Colour::textDisabled] : p[Colour::textSecondary]);
        q.setColor(group, QPalette::Button, p[Colour::controlFill]);
        q.setColor(group, QPalette::Highlight, p[Colour::accent]);
        q.setColor(group, QPalette::HighlightedText, p[Colour::textOnAccent]);
        q.setColor(group, QPalette::Link, p[Colour::textLink]);
        q.setColor(group, QPalette::LinkVisited, p[Colour::textLink]);
        q.setColor(group, QPalette::Mid, p[Colour::border]);
        q.setColor(group, QPalette::Midlight, p[Colour::separator]);
        q.setColor(group, QPalette::Light, p[Colour::surfaceRaised]);
        q.setColor(group, QPalette::Dark, p[Colour::borderStrong]);
        q.setColor(group, QPalette::Shadow, p[Colour::shadow]);
        q.setColor(group, QPalette::ToolTipBase, p[Colour::surfaceRaised]);
        // Tool tip text stays primary even in the disabled group.
        q.setColor(group, QPalette::ToolTipText, p[Colour::textPrimary]);
    }
    return q;
}

}  // namespace tessavane::ui
