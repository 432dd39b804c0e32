#pragma once

#include <QLabel>
#include <QWidget>

namespace tessavane {
class Feature;
}

namespace tessavane::ui {

class ElidedLabel;
class IconTile;
class InlineAlert;
class StateWordView;
class Switch;

// One feature in the popover: its tile, title, word and switch, the
// headline and detail, an alert when it has one, and the feature's card below.
class FeatureSection : public QWidget {
    Q_OBJECT
public:
    FeatureSection(Feature& feature, QWidget* parent = nullptr);
    Switch* toggle() const { return switch_; }

private:
    void refresh();
    Feature& feature_;
    IconTile* tile_;
    ElidedLabel* title_;
    StateWordView* word_;
    Switch* switch_;
    QLabel* headline_;
    QLabel* detail_;
    InlineAlert* alert_;
    QWidget* card_;
};

}  // namespace tessavane::ui
