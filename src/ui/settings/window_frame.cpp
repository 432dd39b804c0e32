/*
 * Paints the sidebar column and sets up the frame that the settings-style windows share: name,
 * size, a bare row layout, and a split between a full rebuild when the interface language changes
 * and a plain refresh on any other model change.
 */
#include "ui/settings/window_frame.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <string>

#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/model_binding.h"
#include "ui/design/theme.h"

namespace tessavane::ui {

void SidebarColumn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::instance()[Colour::sidebar]);
    // A 1-pixel separator fills the rightmost column of pixels.
    p.fillRect(QRect(width() - 1, 0, 1, height()), Theme::instance()[Colour::separator]);
}

QHBoxLayout* frameWindow(QWidget* window, const QString& name, QSize size, AppModel& model,
                         const std::function<void()>& build, const std::function<void()>& refresh) {
    window->setObjectName(name);
    window->setMinimumSize(size);
    window->resize(size);
    // The row exists before build runs, so build can add its columns to the window's layout.
    auto* columns = new QHBoxLayout(window);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    // The shared string lets every copy of the handler see the language code the content was last
    // built in.
    auto builtIn = std::make_shared<std::string>(L::code());
    build();
    follow(window, model.changed(), [builtIn, build, refresh] {
        // In the same language only refresh runs; otherwise the new code is recorded first and the
        // content is rebuilt.
        if (L::code() == *builtIn) return refresh();
        *builtIn = L::code();
        build();
    });
    return columns;
}

}  // namespace tessavane::ui
