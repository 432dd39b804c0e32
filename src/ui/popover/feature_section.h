#pragma once

#include <QLabel>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // The word sits beside the title; where the title would be cut (a long title in
    // Russian beside "Not working"), it moves to a line of its own under the title.
    void placeWord();
    Feature& feature_;
    IconTile* tile_;
    ElidedLabel* title_;
    StateWordView* word_;
    Switch* switch_;
    QLabel* headline_;
    QLabel* detail_;
    InlineAlert* alert_;
    QWidget* card_;
    QHBoxLayout* top_ = nullptr;
    QHBoxLayout* wordBelow_ = nullptr;
    QVBoxLayout* below_ = nullptr;
    bool wordOnTop_ = true;
};

}  // namespace tessavane::ui
