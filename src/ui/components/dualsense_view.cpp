/*
 * Paints a DualSense controller from a GamepadState in a fixed 320 × 204 design space, scaled to
 * fit the widget, at most 1.25×, and centred. setState restarts a timer only when the state
 * actually differs. Painting dims the picture to 60% opacity when there is no state, or when the
 * state has not changed for more than 2 s. Each control is drawn with the same pressed or released
 * pen and brush: the accent colour when pressed, the raised surface when released. The light bar
 * strips use the colour from setLightbar, or the link colour while none is set.
 */
#include "ui/components/dualsense_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "text/l.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

namespace tessavane::ui {
namespace {

// These are the design coordinates that every shape below is written in; sizeHint reports them
// unscaled.
constexpr double designWidth = 320, designHeight = 204;
// This is the room for each trigger label; the label font is shrunk until the widest possible
// label fits.
constexpr double triggerLabelWidth = 46;
using B = GamepadState::Buttons;

// The outline is mirror-symmetric about x = 160: 62 pairs with 258, and 6 with 314.
QPainterPath bodyPath() {
    QPainterPath path;
    path.moveTo(62, 44);
    path.lineTo(258, 44);
    path.cubicTo(296, 46, 308, 96, 314, 150);
    path.cubicTo(318, 186, 292, 204, 270, 188);
    path.cubicTo(252, 174, 244, 160, 222, 158);
    path.lineTo(98, 158);
    path.cubicTo(76, 160, 68, 174, 50, 188);
    path.cubicTo(28, 204, 2, 186, 6, 150);
    path.cubicTo(12, 96, 24, 46, 62, 44);
    path.closeSubpath();
    return path;
}

// A diagonal counts for both of its directions, so upRight lights both the up key and the right
// key. The default branch covers direction 3.
bool dpadHas(GamepadState::DPad d, int direction) {  // 0 up, 1 right, 2 down, 3 left
    using D = GamepadState::DPad;
    switch (direction) {
    case 0: return d == D::up || d == D::upRight || d == D::upLeft;
    case 1: return d == D::right || d == D::upRight || d == D::downRight;
    case 2: return d == D::down || d == D::downRight || d == D::downLeft;
    default: return d == D::left || d == D::upLeft || d == D::downLeft;
    }
}

}  // namespace

DualSenseView::DualSenseView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The timer is started here so that elapsed() is valid even if paint runs before the first
    // setState.
    sinceChange_.start();
}

void DualSenseView::setState(std::optional<GamepadState> state) {
    // The state is compared before it is moved in. Identical reports therefore leave the timer
    // running, and the view dims 2 s after the last real change.
    if (state != state_) sinceChange_.restart();
    state_ = std::move(state);
    setAccessibleDescription(caption());
    update();
}

void DualSenseView::setLightbar(std::optional<QColor> colour) {
    if (colour == lightbar_) return;
    lightbar_ = colour;
    update();
}

QSize DualSenseView::sizeHint() const { return {int(designWidth), int(designHeight)}; }

// The scale is capped at 1.25. For example, a width of 640 gives 204 × 1.25 = 255, and a width of
// 160 gives 102.
int DualSenseView::heightForWidth(int width) const {
    const double scale = std::min(1.25, width / designWidth);
    return int(designHeight * scale + 0.5);
}

QString DualSenseView::caption() const {
    if (!state_) return QString::fromStdString(L::t("dev.live.none"));
    QStringList parts;
    QStringList pressed;
    for (const auto& label : state_->buttons.labels()) pressed << QString::fromStdString(label);
    // The d-pad direction is named after the buttons, and only when it is not neutral.
    if (state_->dpad != GamepadState::DPad::neutral) pressed << QString::fromLatin1(dpadName(state_->dpad).data());
    parts << (pressed.isEmpty() ? QString::fromStdString(L::t("dev.live.nothingPressed"))
                                : QString::fromStdString(L::t("dev.live.pressed", pressed.join(QLatin1Char(' ')).toStdString())));
    // Only active touch points are counted; the count picks the plural form of the text.
    const auto touches = std::count_if(state_->touch.begin(), state_->touch.end(), [](const auto& t) { return t.active; });
    if (touches > 0) parts << QString::fromStdString(L::plural("dev.live.touches", touches));
    return parts.join(QStringLiteral(" · "));
}

void DualSenseView::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The tighter of the two axes sets the scale. For example, a 480 × 204 widget gives min(1.25,
    // 1.5, 1.0) = 1.0, and the picture is shifted right by 80 px.
    const double scale = std::min({1.25, width() / designWidth, height() / designHeight});
    p.translate((width() - designWidth * scale) / 2.0, (height() - designHeight * scale) / 2.0);
    p.scale(scale, scale);
    // With no state, a default state is drawn, so every control shows as released.
    const GamepadState s = state_.value_or(GamepadState{});
    if (!state_ || sinceChange_.elapsed() > 2000) p.setOpacity(0.6);

    const QPen partPen(t[Colour::textSecondary], 1.2);
    auto part = [&](bool pressed) {
        p.setPen(pressed ? QPen(t[Colour::accent], 1.2) : partPen);
        p.setBrush(pressed ? t[Colour::accent] : t[Colour::surfaceRaised]);
    };

    // Triggers and shoulder buttons. The labels shrink to their room at a
    // large font rather than spill out of the picture.
    QFont labelFont = fontFor(TextStyle::micro);
    // The width is measured on "R2 " plus 100%, the longest label. If that is 60 px, the point
    // size is scaled by 46/60.
    const double widestLabel = QFontMetricsF(labelFont).horizontalAdvance(
        QStringLiteral("R2 ") + QString::fromStdString(L::percent(100, 0)));
    if (widestLabel > triggerLabelWidth) labelFont.setPointSizeF(labelFont.pointSizeF() * triggerLabelWidth / widestLabel);
    p.setFont(labelFont);
    // Each entry holds the bar's x, the trigger value (0–255), the name, the shoulder flag and the
    // label's x. The left label ends at 56, just before its bar at 58. The right label starts at
    // 266, after its bar ends at 262.
    const struct { double x; std::uint8_t value; const char* name; std::uint32_t shoulder; double labelX; } sides[] = {
        {58, s.l2, "L2", B::l1, 10},
        {212, s.r2, "R2", B::r1, 266},
    };
    for (const auto& side : sides) {
        p.setPen(Qt::NoPen);
        p.setBrush(t[Colour::surfaceSunken]);
        p.drawRoundedRect(QRectF(side.x, 8, 50, 8), 4, 4);
        p.setBrush(t[Colour::meterFill]);
        // The fill grows in proportion to the trigger value; a value of 128 fills about 25.1 of
        // the 50 px.
        p.drawRoundedRect(QRectF(side.x, 8, 50.0 * side.value / 255.0, 8), 4, 4);
        p.setPen(partPen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(side.x, 8, 50, 8), 4, 4);
        p.setPen(t[Colour::textSecondary]);
        const QString label = QStringLiteral("%1 %2").arg(QLatin1String(side.name), QString::fromStdString(L::percent(side.value * 100.0 / 255.0, 0)));
        // A label left of x = 100 is right-aligned against its bar, and the other is left-aligned.
        p.drawText(QRectF(side.labelX, 4, triggerLabelWidth, 16), side.labelX < 100 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter, label);
        // The shoulder button is the thin bar drawn under its trigger.
        part(s.buttons.contains(side.shoulder));
        p.drawRoundedRect(QRectF(side.x + 4, 26, 42, 6), 3, 3);
    }

    // Body.
    p.setPen(QPen(t[Colour::borderStrong], 1.5));
    p.setBrush(t[Colour::surfaceSunken]);
    p.drawPath(bodyPath());

    // Touchpad with its touch points and the light bar strips beside it.
    const QRectF pad(116, 48, 88, 52);
    part(s.buttons.contains(B::touchpad));
    p.drawRoundedRect(pad, 6, 6);
    p.setPen(Qt::NoPen);
    // Both strips beside the touchpad take the light bar colour.
    p.setBrush(lightbar_.value_or(t[Colour::textLink]));
    p.drawRoundedRect(QRectF(pad.left() - 7, pad.top() + 6, 3, pad.height() - 12), 1.5, 1.5);
    p.drawRoundedRect(QRectF(pad.right() + 4, pad.top() + 6, 3, pad.height() - 12), 1.5, 1.5);
    for (const auto& touch : s.touch) {
        if (!touch.active) continue;
        // The pad reports 1920 × 1080.
        const QPointF c(pad.left() + 7 + (pad.width() - 14) * std::min(1.0, touch.x / 1919.0),
                        pad.top() + 7 + (pad.height() - 14) * std::min(1.0, touch.y / 1079.0));
        p.setPen(QPen(t[Colour::accent], 1.5));
        p.setBrush(t[Colour::surfaceRaised]);
        p.drawEllipse(c, 7, 7);
        p.setPen(t[Colour::textLink]);
        // Only the last digit of the id is shown, so the number fits inside the 14 px circle.
        p.drawText(QRectF(c.x() - 7, c.y() - 7, 14, 14), Qt::AlignCenter, QString::number(touch.id % 10));
    }

    // Create, Options, PS and Mute.
    part(s.buttons.contains(B::create));
    p.drawRoundedRect(QRectF(100, 52, 6, 12), 3, 3);
    part(s.buttons.contains(B::options));
    p.drawRoundedRect(QRectF(214, 52, 6, 12), 3, 3);
    part(s.buttons.contains(B::ps));
    p.drawEllipse(QPointF(160, 126), 6, 6);
    part(s.buttons.contains(B::mute));
    p.drawRoundedRect(QRectF(152, 138, 16, 5), 2.5, 2.5);

    // D-pad: four keys around (74, 84).
    const QRectF keys[] = {{68, 66, 12, 15}, {83, 78, 15, 12}, {68, 87, 12, 15}, {50, 78, 15, 12}};
    for (int d = 0; d < 4; ++d) {
        part(dpadHas(s.dpad, d));
        p.drawRoundedRect(keys[d], 2, 2);
    }

    // Face buttons around (246, 84), each with its mark.
    const struct { QPointF c; std::uint32_t flag; int shape; } faces[] = {
        {{246, 68}, B::triangle, 0}, {{262, 84}, B::circle, 1}, {{246, 100}, B::cross, 2}, {{230, 84}, B::square, 3}};
    for (const auto& face : faces) {
        const bool pressed = s.buttons.contains(face.flag);
        part(pressed);
        p.drawEllipse(face.c, 9, 9);
        p.setPen(QPen(pressed ? t[Colour::textOnAccent] : t[Colour::textSecondary], 1.2));
        p.setBrush(Qt::NoBrush);
        const double r = 4;
        QPainterPath mark;
        switch (face.shape) {
        case 0:
            mark.moveTo(face.c + QPointF(0, -r));
            mark.lineTo(face.c + QPointF(r, r * 0.7));
            mark.lineTo(face.c + QPointF(-r, r * 0.7));
            mark.closeSubpath();
            break;
        case 1: mark.addEllipse(face.c, r, r); break;
        case 2:
            mark.moveTo(face.c + QPointF(-r, -r));
            mark.lineTo(face.c + QPointF(r, r));
            mark.moveTo(face.c + QPointF(r, -r));
            mark.lineTo(face.c + QPointF(-r, r));
            break;
        // The square's side is 1.6 × r, so it sits inside the 9 px button.
        default: mark.addRect(QRectF(face.c - QPointF(r * 0.8, r * 0.8), QSizeF(r * 1.6, r * 1.6))); break;
        }
        p.drawPath(mark);
    }

    // Sticks: wells and thumbs offset by the stick position.
    const struct { QPointF c; GamepadState::Stick stick; std::uint32_t click; } sticks[] = {
        {{120, 120}, s.left, B::l3}, {{200, 120}, s.right, B::r3}};
    for (const auto& stick : sticks) {
        p.setPen(partPen);
        p.setBrush(t[Colour::surfaceRaised]);
        p.drawEllipse(stick.c, 17, 17);
        // Stick axes run 0–255 with 128 at rest, which maps to ±9 px. The thumb's radius of 8 plus
        // that offset stays within the well's radius of 17.
        const QPointF offset((stick.stick.x - 128) / 128.0 * 9, (stick.stick.y - 128) / 128.0 * 9);
        p.setPen(Qt::NoPen);
        // A stick click colours the thumb with the accent colour.
        p.setBrush(s.buttons.contains(stick.click) ? t[Colour::accent] : t[Colour::textSecondary]);
        p.drawEllipse(stick.c + offset, 8, 8);
    }
}

}  // namespace tessavane::ui
