/*
 * Maps each Tone to its theme colour, its soft background colour and its status symbol name, all
 * read from the current Theme at call time.
 */
#include "ui/components/tone_colours.h"

#include "ui/design/theme.h"

namespace tessavane::ui {

QColor toneColour(Tone tone) {
    const auto& t = Theme::instance();
    switch (tone) {
    case Tone::ok: return t[Colour::toneOk];
    case Tone::warn: return t[Colour::toneWarn];
    case Tone::bad: return t[Colour::toneBad];
    case Tone::off: return t[Colour::toneOff];
    case Tone::neutral: return t[Colour::toneNeutral];
    }
    // Reached only for a value outside the enum's five cases; it falls back to off.
    return t[Colour::toneOff];
}

QColor toneSubtle(Tone tone) {
    const auto& t = Theme::instance();
    switch (tone) {
    case Tone::ok: return t[Colour::toneOkSubtle];
    case Tone::warn: return t[Colour::toneWarnSubtle];
    case Tone::bad: return t[Colour::toneBadSubtle];
    // Off has no subtle tone of its own and uses the control fill instead.
    case Tone::off: return t[Colour::controlFill];
    case Tone::neutral: return t[Colour::toneNeutralSubtle];
    }
    return t[Colour::controlFill];
}

// The names returned here must be ones icons::paint knows, or nothing is drawn.
QString toneSymbol(Tone tone) {
    switch (tone) {
    case Tone::ok: return QStringLiteral("checkmark.circle.fill");
    case Tone::warn: return QStringLiteral("exclamationmark.triangle.fill");
    case Tone::bad: return QStringLiteral("xmark.octagon.fill");
    case Tone::off: return QStringLiteral("circle.slash");
    case Tone::neutral: return QStringLiteral("ellipsis.circle");
    }
    return QStringLiteral("ellipsis.circle");
}

}  // namespace tessavane::ui
