/*
 * Builds one Qt style sheet string from a palette's colours, for buttons, text fields, pickers,
 * sliders, scroll bars and tool tips. `styleSheet` appends each rule through the `rule` lambda as
 * one "selector { a; b; }" line, and the `button` lambda adds five such rules per button kind.
 * Hover and pressed backgrounds are not palette entries: `over` works them out by laying the
 * palette's hover layer over the control's fill, at its own strength for hover and at twice it for
 * pressed. `css` turns every colour into an rgba() value. Several selectors appear twice, and
 * under the style sheet cascade the later of two equally specific rules wins, so the order of the
 * calls matters.
 */
#include "ui/design/style_sheet.h"

#include <QStringList>

namespace tessavane::ui {
namespace {

// Channels go out as 0–255 integers and alpha as a fraction with three decimals, so opaque red is
// written "rgba(255,0,0,1.000)".
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// A colour laid over another, as the hover layer is.
QColor over(const QColor& base, const QColor& layer, double times = 1.0) {
    // The layer's strength is its alpha multiplied by `times` and capped at 1. A layer alpha of
    // 0.08 gives 0.08 for hover and 0.16 for pressed. A layer alpha of 0.6 with `times` 2 caps at
    // 1.0, and then the layer's colour replaces the base entirely.
    const double a = std::min(1.0, layer.alphaF() * times);
    // Each channel is a linear mix of base and layer. The result keeps the base's alpha, so
    // layering never changes transparency. For example, a white base under a black layer at 0.16
    // gives 0.84 on each channel.
    return QColor::fromRgbF(base.redF() * (1 - a) + layer.redF() * a, base.greenF() * (1 - a) + layer.greenF() * a,
                            base.blueF() * (1 - a) + layer.blueF() * a, base.alphaF());
}

}  // namespace

// Rules are written in a fixed order: buttons, button sizes, fields, pickers, slider, scroll area
// and scroll bars, tool tip. Later rules with the same specificity override earlier ones, so
// moving a block can change which values apply.
QString styleSheet(const Palette& p) {
    const QColor hover = p[Colour::hoverOverlay];
    QString s;
    // Joins the declarations with "; " and closes with "; }", so an empty body still produces a
    // well-formed rule.
    auto rule = [&](const QString& selector, const QStringList& body) {
        s += selector + QStringLiteral(" { ") + body.join(QStringLiteral("; ")) + QStringLiteral("; }\n");
    };
    auto button = [&](const QString& kind, const QColor& fill, const QColor& text) {
        // Matches only push buttons whose dynamic `kind` property equals the given word. Buttons
        // without that property get none of these rules.
        const QString sel = QStringLiteral("QPushButton[kind=\"%1\"]").arg(kind);
        // The base border is 2px and transparent, so the 2px focus border drawn later takes the
        // same space and the label does not move when focus arrives.
        rule(sel, {QStringLiteral("background: %1").arg(css(fill)), QStringLiteral("color: %1").arg(css(text)),
                   QStringLiteral("border: 2px solid transparent"), QStringLiteral("border-radius: 6px"),
                   QStringLiteral("padding: 2px 10px"), QStringLiteral("min-height: 20px")});
        // A fill with zero alpha (the flat and link kinds) is replaced by the surface colour
        // before blending. `over` keeps the base's alpha, so blending onto a fully transparent
        // fill would give an invisible hover.
        rule(sel + QStringLiteral(":hover"), {QStringLiteral("background: %1").arg(css(over(fill.alpha() ? fill : p[Colour::surface], hover)))});
        // Pressed uses the same base as hover, with the layer at twice its strength.
        rule(sel + QStringLiteral(":pressed"), {QStringLiteral("background: %1").arg(css(over(fill.alpha() ? fill : p[Colour::surface], hover, 2)))});
        rule(sel + QStringLiteral(":focus"), {QStringLiteral("border: 2px solid %1").arg(css(p[Colour::focusRing]))});
        // Only the primary kind swaps its accent fill for the neutral control fill when disabled;
        // the other kinds keep their own fill and only the text dims.
        rule(sel + QStringLiteral(":disabled"), {QStringLiteral("color: %1").arg(css(p[Colour::textDisabled])),
                                                 QStringLiteral("background: %1").arg(css(kind == QLatin1String("primary") ? p[Colour::controlFill] : fill))});
    };
    button(QStringLiteral("primary"), p[Colour::accent], p[Colour::textOnAccent]);
    button(QStringLiteral("secondary"), p[Colour::controlFill], p[Colour::textPrimary]);
    // A fully transparent colour, which takes the surface fallback in the hover and pressed rules.
    button(QStringLiteral("flat"), QColor(0, 0, 0, 0), p[Colour::textPrimary]);
    button(QStringLiteral("link"), QColor(0, 0, 0, 0), p[Colour::textLink]);
    // A link reads as text: it starts where the text above it does.
    rule(QStringLiteral("QPushButton[kind=\"link\"]"), {QStringLiteral("padding: 2px 2px")});
    // These size rules come after the kind rules and have the same specificity, so their
    // min-height and padding replace those set by any kind. The colours set by the kind are
    // untouched.
    rule(QStringLiteral("QPushButton[size=\"small\"]"), {QStringLiteral("min-height: 16px"), QStringLiteral("padding: 1px 8px")});
    rule(QStringLiteral("QPushButton[size=\"big\"]"), {QStringLiteral("min-height: 28px"), QStringLiteral("border-radius: 8px")});

    // One shared rule for the text-like controls; QComboBox gets its background and border
    // overridden further down.
    const QString field = QStringLiteral("QLineEdit, QComboBox, QSpinBox, QPlainTextEdit");
    rule(field, {QStringLiteral("background: %1").arg(css(p[Colour::surfaceRaised])), QStringLiteral("color: %1").arg(css(p[Colour::textPrimary])),
                 QStringLiteral("border: 1px solid %1").arg(css(p[Colour::borderStrong])), QStringLiteral("border-radius: 6px"),
                 QStringLiteral("padding: 4px 8px"), QStringLiteral("min-height: 20px"),
                 QStringLiteral("selection-background-color: %1").arg(css(p[Colour::accent])),
                 QStringLiteral("selection-color: %1").arg(css(p[Colour::textOnAccent]))});
    // On focus the border grows from 1px to 2px and the padding shrinks by 1px on each side (1+4 =
    // 2+3), so the field keeps its outer size.
    rule(QStringLiteral("QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QPlainTextEdit:focus"),
         {QStringLiteral("border: 2px solid %1").arg(css(p[Colour::focusRing])), QStringLiteral("padding: 3px 7px")});
    rule(QStringLiteral("QLineEdit:read-only"), {QStringLiteral("color: %1").arg(css(p[Colour::textSecondary]))});
    // Placed after the shared field rule, so pickers take the control fill and a transparent 2px
    // border like secondary buttons instead of the field's raised surface and 1px border.
    rule(QStringLiteral("QComboBox"), {QStringLiteral("background: %1").arg(css(p[Colour::controlFill])), QStringLiteral("border: 2px solid transparent")});
    // Pickers take the hover layer like buttons; open counts as pressed.
    rule(QStringLiteral("QComboBox:hover"), {QStringLiteral("background: %1").arg(css(over(p[Colour::controlFill], hover)))});
    // ":on" is the state while the list is open; it uses the pressed strength of the hover layer,
    // twice that of hover.
    rule(QStringLiteral("QComboBox:on"), {QStringLiteral("background: %1").arg(css(over(p[Colour::controlFill], hover, 2)))});
    // Spin boxes keep the field background and only take the hover layer over it.
    rule(QStringLiteral("QSpinBox:hover"), {QStringLiteral("background: %1").arg(css(over(p[Colour::surfaceRaised], hover)))});
    // The drop-down area is given a width with no border, so the arrow sits inside the picker's
    // rounded fill.
    rule(QStringLiteral("QComboBox::drop-down"), {QStringLiteral("border: none"), QStringLiteral("width: 18px")});
    // The open list uses the selection colour for its current row, not the accent that text fields
    // use for selected text.
    rule(QStringLiteral("QComboBox QAbstractItemView"), {QStringLiteral("background: %1").arg(css(p[Colour::surfaceRaised])),
                                                         QStringLiteral("color: %1").arg(css(p[Colour::textPrimary])),
                                                         QStringLiteral("selection-background-color: %1").arg(css(p[Colour::selection])),
                                                         QStringLiteral("selection-color: %1").arg(css(p[Colour::textPrimary]))});

    // The track is 4px high with 2px corners, which makes its ends fully round.
    rule(QStringLiteral("QSlider::groove:horizontal"), {QStringLiteral("height: 4px"), QStringLiteral("border-radius: 2px"),
                                                       QStringLiteral("background: %1").arg(css(p[Colour::surfaceSunken]))});
    // The part of the track before the handle is drawn in the accent colour, showing the value as
    // filled track.
    rule(QStringLiteral("QSlider::sub-page:horizontal"), {QStringLiteral("height: 4px"), QStringLiteral("border-radius: 2px"),
                                                         QStringLiteral("background: %1").arg(css(p[Colour::accent]))});
    // The handle is 18px across on a 4px track; a -7px vertical margin lets it overhang by 7px
    // above and below (4 + 7 + 7 = 18). A radius of 9 makes it a circle.
    rule(QStringLiteral("QSlider::handle:horizontal"), {QStringLiteral("width: 18px"), QStringLiteral("height: 18px"), QStringLiteral("margin: -7px 0"),
                                                       QStringLiteral("border-radius: 9px"),
                                                       QStringLiteral("background: %1").arg(css(p[Colour::switchKnob])),
                                                       QStringLiteral("border: 1px solid %1").arg(css(p[Colour::borderStrong]))});
    // Focus shows as a 2px ring on the handle instead of around the whole slider.
    rule(QStringLiteral("QSlider:focus::handle:horizontal"), {QStringLiteral("border: 2px solid %1").arg(css(p[Colour::focusRing]))});

    // The scroll area and the widget it scrolls are made transparent, so the page behind them
    // shows through.
    rule(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"), {QStringLiteral("background: transparent"), QStringLiteral("border: none")});
    // Vertical scroll bars are a 4px strip with no track colour; only the handle is visible.
    rule(QStringLiteral("QScrollBar:vertical"), {QStringLiteral("width: 4px"), QStringLiteral("background: transparent"), QStringLiteral("margin: 0px")});
    rule(QStringLiteral("QScrollBar::handle:vertical"), {QStringLiteral("background: %1").arg(css(p[Colour::borderStrong])),
                                                        QStringLiteral("border-radius: 2px"), QStringLiteral("min-height: 24px")});
    // Arrow buttons and page areas collapse to zero height, leaving only the handle.
    rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page"),
         {QStringLiteral("height: 0"), QStringLiteral("background: none")});
    rule(QStringLiteral("QToolTip"), {QStringLiteral("background: %1").arg(css(p[Colour::surfaceRaised])),
                                      QStringLiteral("color: %1").arg(css(p[Colour::textPrimary])),
                                      QStringLiteral("border: 1px solid %1").arg(css(p[Colour::border]))});
    return s;
}

}  // namespace tessavane::ui
