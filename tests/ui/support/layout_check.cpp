/*
 * Checks a laid-out window for faults a person would see and captures it as a picture.
 * layoutProblems walks every shown descendant of the window and applies one check per widget kind,
 * using describe to name the widget in each message and insideScrolledContent to exempt widgets
 * that may lie outside the window because they sit in scrolled content. motionSettled and
 * layoutSignature let a test poll until animations have stopped and geometry no longer changes,
 * and only then call saveShot, which renders the window into a PNG under UI_SHOTS_DIR.
 */
#include "ui/support/layout_check.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "ui/components/elided_label.h"
#include "ui/components/motion.h"
#include "ui/components/state_word.h"
#include "ui/design/theme.h"
#include "ui/settings/settings_window.h"

namespace tessavane::testing {
namespace {

// Names a widget for a problem message: the class name, then "#objectName" if one is set, then one
// quoted text. QLabel is tried first, then QAbstractButton, then ElidedLabel, then the accessible
// name, and only the first match adds text. For example, a QLabel named title showing Paired gives
// QLabel#title "Paired".
QString describe(const QWidget* w) {
    // Label, elided and accessible texts are cut to 40 characters below, but a button's text is
    // kept whole.
    QString what = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) what += QLatin1Char('#') + w->objectName();
    if (auto* label = qobject_cast<const QLabel*>(w)) what += QStringLiteral(" \"%1\"").arg(label->text().left(40));
    else if (auto* button = qobject_cast<const QAbstractButton*>(w)) what += QStringLiteral(" \"%1\"").arg(button->text());
    else if (auto* elided = qobject_cast<const ui::ElidedLabel*>(w)) what += QStringLiteral(" \"%1\"").arg(elided->text().left(40));
    else if (!w->accessibleName().isEmpty()) what += QStringLiteral(" \"%1\"").arg(w->accessibleName().left(40));
    return what;
}

// The walk starts at the parent, so a scroll area is not counted as its own content. It stops
// before the window itself.
bool insideScrolledContent(const QWidget* w, const QWidget* window) {
    for (auto* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QScrollArea*>(p)) return true;
    return false;
}

// Visible on screen: itself and every parent up to the window shown.
bool shown(const QWidget* w, const QWidget* window) {
    // Starts with w itself and stops before the window, so the window's own visibility is never
    // tested. A widget that is not under the window ends the walk at a null parent and counts as
    // shown.
    for (auto* p = w; p && p != window; p = p->parentWidget())
        if (!p->isVisible()) return false;
    return true;
}

}  // namespace

QStringList layoutProblems(QWidget* window) {
    QStringList problems;
    const QRect bounds = window->rect();
    // findChildren is recursive, so nested widgets are checked as well as direct children. An
    // empty result means no faults.
    for (auto* w : window->findChildren<QWidget*>()) {
        // Nested top-level windows, such as popups parented here, are skipped because their
        // position is not relative to this window.
        if (!shown(w, window) || w->isWindow()) continue;
        // The box is in window coordinates. contains() requires the whole rectangle to lie inside
        // the window, so a box that sticks out by 1 px already counts as a fault.
        const QRect box(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!insideScrolledContent(w, window) && !bounds.contains(box))
            problems << QStringLiteral("%1 leaves its window (%2,%3 %4×%5)").arg(describe(w)).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget()) {
            QWidget* content = area->widget();
            // Any horizontal scrolling range at all, or content wider than the viewport, counts as
            // too wide.
            if (area->horizontalScrollBar()->maximum() > 0 || content->width() > area->viewport()->width())
                problems << QStringLiteral("%1 is wider than its scrolling area").arg(describe(content));
            // Shorter than its content needs, its layout squeezes the rows over each other.
            if (const int need = content->hasHeightForWidth() ? content->heightForWidth(content->width()) : -1;
                need > content->height())
                problems << QStringLiteral("%1 is squeezed (%2 of %3 px)").arg(describe(content)).arg(content->height()).arg(need);
        }
        if (auto* elided = qobject_cast<ui::ElidedLabel*>(w); elided && elided->isElided())
            problems << QStringLiteral("%1 is elided").arg(describe(w));
        if (auto* row = qobject_cast<ui::SideRow*>(w); row && row->isElided())
            problems << QStringLiteral("%1 is elided").arg(describe(w));
        // Only labels that show text are checked. A label that shows a pixmap is skipped even if
        // it also has text.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty() && label->pixmap().isNull()) {
            const QRect room = label->contentsRect();
            if (!label->wordWrap()) {
                // An unwrapped label needs the full text advance in its own font. A text 130 px
                // wide in a 120 px content rect is reported as "cut (120 of 130 px)".
                const int need = label->fontMetrics().horizontalAdvance(label->text());
                if (need > room.width()) problems << QStringLiteral("%1 is cut (%2 of %3 px)").arg(describe(w)).arg(room.width()).arg(need);
            } else if (label->heightForWidth(label->width()) > label->height() + 1) {  // margins included on both sides
                problems << QStringLiteral("%1 is cut at the bottom").arg(describe(w));
            }
        }
        // A push button counts as too narrow when it is narrower than its size hint.
        if (auto* button = qobject_cast<QPushButton*>(w); button && button->sizeHint().width() > button->width())
            problems << QStringLiteral("%1 is too narrow (%2 of %3 px)").arg(describe(w)).arg(button->width()).arg(button->sizeHint().width());
        if (auto* word = qobject_cast<ui::StateWordView*>(w); word && word->sizeHint().width() > word->width())
            problems << QStringLiteral("%1 is cut").arg(describe(w));
    }
    return problems;
}

// Polls every CrossFade and every HeightGlide anywhere under the window. A single running one
// makes the result false.
bool motionSettled(QWidget* window) {
    for (auto* fade : window->findChildren<ui::CrossFade*>())
        if (fade->running()) return false;
    for (auto* glide : window->findChildren<ui::HeightGlide*>())
        if (glide->gliding()) return false;
    return true;
}

// Geometry is taken relative to each widget's parent, in findChildren order. Two equal signatures
// in a row mean nothing moved or resized between the calls.
QString layoutSignature(QWidget* window) {
    QString signature;
    for (auto* w : window->findChildren<QWidget*>()) {
        // isVisibleTo ignores whether the window itself is on screen, so a hidden window still
        // gets a signature.
        if (!w->isVisibleTo(window)) continue;
        const QRect r = w->geometry();
        signature += QStringLiteral("%1,%2,%3,%4;").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    return signature;
}

QImage saveShot(QWidget* window, const QString& name, double devicePixelRatio) {
    // The image is sized in device pixels: a 340×500 window at ratio 2.0 gives a 680×1000 image.
    // setDevicePixelRatio lets the painter keep working in logical coordinates.
    QImage image(window->size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A window paints its own background (the popover's shadow needs the
    // transparency); a part of one is shown on the window's colour.
    image.fill(window->isWindow() ? QColor(Qt::transparent) : ui::Theme::instance()[ui::Colour::surface]);
    {
        // The painter lives in its own scope, so painting has ended before the image is saved.
        QPainter painter(&image);
        window->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    QDir().mkpath(QStringLiteral(UI_SHOTS_DIR));
    image.save(QStringLiteral(UI_SHOTS_DIR "/%1.png").arg(name));
    return image;
}

}  // namespace tessavane::testing
