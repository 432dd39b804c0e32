#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace tessavane {
class AppModel;
}

class QHBoxLayout;

namespace tessavane::ui {

// What the settings and pairing windows share: the window's name, its size
// (also its least), a bare row for its columns, and its content built at once
// and built again whenever the interface language changes; any other change
// of the model goes to `refresh`. Returns the row.
// The column at a window's side (the settings' pane list, the pairing steps):
// the sidebar colour with a hairline at its right edge.
class SidebarColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

QHBoxLayout* frameWindow(QWidget* window, const QString& name, QSize size, AppModel& model,
                         const std::function<void()>& build, const std::function<void()>& refresh);

}  // namespace tessavane::ui
