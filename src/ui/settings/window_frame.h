#pragma once

#include <QSize>
#include <QString>

#include <functional>

namespace tessavane {
class AppModel;
}

class QHBoxLayout;
class QWidget;

namespace tessavane::ui {

// What the settings and pairing windows share: the window's name, its size
// (also its least), a bare row for its columns, and its content built at once
// and built again whenever the interface language changes; any other change
// of the model goes to `refresh`. Returns the row.
QHBoxLayout* frameWindow(QWidget* window, const QString& name, QSize size, AppModel& model,
                         const std::function<void()>& build, const std::function<void()>& refresh);

}  // namespace tessavane::ui
