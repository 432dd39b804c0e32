/*
 * Named layout sizes shared by the widgets, so that spacing and control sizes stay consistent.
 */
#pragma once

// Layout constants in device-independent pixels.
namespace tessavane::ui {

namespace Space {
// Spacing steps; each is a multiple of 4.
inline constexpr int xs = 4, sm = 8, md = 12, lg = 16, xl = 24;
}
namespace Radius {
inline constexpr int sm = 6, md = 8, lg = 12;
}
namespace Metrics {
inline constexpr int popoverWidth = 340;
inline constexpr int popoverMaxHeight = 520;
// 520 − 120 leaves 400 for the cards, with 120 kept for the rest of the popover.
inline constexpr int popoverCardsMaxHeight = popoverMaxHeight - 120;
inline constexpr int settingsWidth = 620, settingsHeight = 480;
inline constexpr int wizardWidth = 720, wizardHeight = 520;
// paintDot and StateWordView halve statusDot for the dot's radius.
inline constexpr int meterHeight = 8, statusDot = 8;
// Switch draws its track at this size and adds 2 pixels on each side for the focus ring.
inline constexpr int switchWidth = 36, switchHeight = 20;
inline constexpr int iconTile = 32;
// RowButton never reports a height below this.
inline constexpr int rowMinHeight = 44;
inline constexpr int buttonHeight = 28, smallButtonHeight = 24, bigButtonHeight = 36;
inline constexpr int sideListWidth = 168;
inline constexpr int railWidth = 208;
// Room left around the popover for its painted shadow.
inline constexpr int popoverShadow = 16;
}  // namespace Metrics

}  // namespace tessavane::ui
