/*
 * Derives each text style from the application's default font by scaling its point size with a
 * fixed factor and setting a weight. The code style instead starts from the system's fixed-width
 * font. `numberFont` adds tabular figures on top of `fontFor` when built against Qt 6.7 or later.
 */
#include "ui/design/typography.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace tessavane::ui {

QFont fontFor(TextStyle style) {
    QFont base = QGuiApplication::font();
    // A font sized in pixels reports a point size of -1, so 10pt is used as the base in that case.
    const double b = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    auto sized = [&](QFont f, double factor, QFont::Weight weight) {
        // With a 10pt base, title becomes 12.3pt and micro 8.5pt.
        f.setPointSizeF(b * factor);
        f.setWeight(weight);
        return f;
    };
    switch (style) {
    case TextStyle::micro: return sized(base, 0.85, QFont::Normal);
    case TextStyle::caption: return sized(base, 0.92, QFont::Normal);
    case TextStyle::captionStrong: return sized(base, 0.92, QFont::DemiBold);
    case TextStyle::body: return sized(base, 1.0, QFont::Normal);
    case TextStyle::medium: return sized(base, 1.0, QFont::Medium);
    case TextStyle::strong: return sized(base, 1.0, QFont::DemiBold);
    case TextStyle::summary: return sized(base, 1.08, QFont::DemiBold);
    case TextStyle::title: return sized(base, 1.23, QFont::DemiBold);
    case TextStyle::display: return sized(base, 1.54, QFont::DemiBold);
    case TextStyle::code: {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The size comes from the desktop font's base, not from the fixed font's own size, so a
        // 10pt base gives 17pt code text.
        f.setPointSizeF(b * 1.7);
        f.setWeight(QFont::Medium);
        f.setLetterSpacing(QFont::PercentageSpacing, 114);
        return f;
    }
    }
    return base;
}

QFont numberFont(TextStyle style) {
    QFont f = fontFor(style);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    // `setFeature` is only available from Qt 6.7; older builds return the font without tabular
    // figures.
    f.setFeature("tnum", 1);
#endif
    return f;
}

}  // namespace tessavane::ui
