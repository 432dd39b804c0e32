#pragma once

// The settings window's own panes (the features bring theirs).

class QWidget;

namespace tessavane {
class AppModel;
}

namespace tessavane::ui {

QWidget* generalPane(AppModel& model, QWidget* parent);
QWidget* connectionPane(AppModel& model, QWidget* parent);
QWidget* diagnosticsPane(AppModel& model, QWidget* parent);

}  // namespace tessavane::ui
