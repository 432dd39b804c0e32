#pragma once

// The views of each feature, picked by the feature's id: its card in the
// popover and its pane in the settings window.

class QWidget;

namespace tessavane {
class AppModel;
class Feature;
}  // namespace tessavane

namespace tessavane::ui {

// The card under the feature's row in the popover; nothing for a feature without one.
QWidget* popoverCard(Feature& feature, QWidget* parent);
// The feature's settings pane content (below the pane header).
QWidget* settingsPane(Feature& feature, AppModel& model, QWidget* parent);

}  // namespace tessavane::ui
