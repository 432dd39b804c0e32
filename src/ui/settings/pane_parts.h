#pragma once

// The pieces every settings pane is made of.

#include <QWidget>

#include <optional>

namespace tessavane {
class AppModel;
class Feature;
}  // namespace tessavane

class QLabel;
class QVBoxLayout;

namespace tessavane::ui {

class BoxedList;
class ElidedLabel;
class IconTile;
class StateWordView;

// Title row of a pane: tile, title, the feature's "headline · detail" and word.
class PaneHeader : public QWidget {
    Q_OBJECT
public:
    PaneHeader(const QString& symbol, const QString& title, Feature* feature, QWidget* parent);

private:
    void refresh();
    Feature* feature_;
    IconTile* tile_;
    QLabel* caption_;
    StateWordView* word_;
};

// Shown while a setting waits for the pipeline to restart, with the restart button.
QWidget* restartBanner(AppModel& model, QWidget* parent);

// A labelled section: its heading, a boxed list and an optional footnote; returns the list.
BoxedList* addSection(QVBoxLayout* pane, const QString& title, QWidget* parent, const QString& note = {});
// A row of a boxed list: a label on the left and a control on the right.
QWidget* controlRow(const QString& label, QWidget* control, QWidget* parent);
// A pane's scrolling column with the pane's padding; content goes into the returned layout.
QVBoxLayout* paneColumn(QWidget* pane);

}  // namespace tessavane::ui
