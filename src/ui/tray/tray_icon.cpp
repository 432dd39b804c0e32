/*
 * Keeps the tray icon and its tooltip in step with the model's summary. trayIcon renders the
 * symbol into pixmaps of several sizes in the desktop's colour scheme. TrayIcon refreshes on
 * changes of the model, of each feature and of the theme, and it re-renders only when the symbol
 * or the tone changed. It also emits clicked on a single or double activation.
 */
#include "ui/tray/tray_icon.h"

#include <QPainter>
#include <QPixmap>

#include "shell/model/app_model.h"
#include "ui/components/model_binding.h"
#include "ui/components/plain_tip.h"
#include "ui/design/icons.h"
#include "ui/design/theme.h"

namespace tessavane::ui {

QIcon trayIcon(const QString& symbol, Tone tone) {
    // The colours come from the desktop's scheme, because the glyph is drawn on the desktop's
    // tray.
    const auto& desktop = Palette::of(Theme::instance().desktopScheme());
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ink = desktop[Colour::trayGlyph];
        QString drawn = symbol;
        // Any symbol starting with this prefix is drawn as the filled triangle in the bad tone's
        // colour.
        if (symbol.startsWith(QLatin1String("exclamationmark.triangle"))) {
            drawn = QStringLiteral("exclamationmark.triangle.fill");
            ink = desktop[Colour::toneBad];
        }
        // The off and neutral tones draw the glyph at half opacity.
        if (tone == Tone::off || tone == Tone::neutral) p.setOpacity(0.5);
        icons::paint(p, drawn, QRectF(0, 0, size, size), ink);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

TrayIcon::TrayIcon(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) Q_EMIT clicked();
    });
    follow(this, model.changed(), [this] { refresh(); });
    for (const auto& f : model.features()) follow(this, f->changed(), [this] { refresh(); });
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        // Clearing the key makes the next refresh redraw even when the symbol and the tone are
        // unchanged.
        shown_.clear();
        refresh();
    });
    refresh();
}

void TrayIcon::refresh() {
    const auto summary = model_.summary();
    const QString symbol = qs(model_.menuBarSymbol());
    // The key joins the symbol and the tone's number; an unchanged key skips rendering six pixmaps
    // again.
    const QString key = symbol + QString::number(static_cast<int>(summary.tone));
    if (key != shown_) {
        icon_.setIcon(trayIcon(symbol, summary.tone));
        shown_ = key;
    }
    // The detail is the PC's name, which the PC chose.
    const QString tip = plainTip(summary.detail.empty() ? qs(summary.headline)
                                                        : qs(summary.headline) + QStringLiteral("\n") + qs(summary.detail));
    // The tooltip is set only when its text differs.
    if (icon_.toolTip() != tip) icon_.setToolTip(tip);
}

}  // namespace tessavane::ui
