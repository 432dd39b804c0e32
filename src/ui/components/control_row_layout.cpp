/*
 * Lays out one label and one control, either side by side or stacked. Side by side, the label is
 * on the left and the control is right-aligned and vertically centred. When both minimum widths
 * plus spacing do not fit, the control goes under the label. arrange() is the single computation
 * for heightForWidth(), which only measures, and setGeometry(), which also places the items. The
 * first two items added are kept and any later one is deleted on arrival; either slot may be
 * empty, and the remaining item then gets the whole row.
 */
#include "ui/components/control_row_layout.h"

#include <QWidget>

#include <algorithm>

namespace tessavane::ui {
namespace {

// An item without height-for-width uses its hinted height at any width.
int heightAt(const QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

// Null slots and hidden widgets both count as absent.
bool shown(const QLayoutItem* item) { return item && !item->isEmpty(); }

}  // namespace

ControlRowLayout::ControlRowLayout(QWidget* parent, int spacing, int stackedSpacing)
    : QLayout(parent), stackedSpacing_(stackedSpacing) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

ControlRowLayout::~ControlRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ControlRowLayout::addItem(QLayoutItem* item) {
    if (!label_) label_ = item;
    else if (!control_) control_ = item;
    else delete item;  // a label and a control, nothing more
}

int ControlRowLayout::count() const { return (label_ ? 1 : 0) + (control_ ? 1 : 0); }

QLayoutItem* ControlRowLayout::itemAt(int index) const {
    // Indices are packed, so a missing label moves the control to index 0 and the items stay
    // contiguous for QLayout's iteration.
    if (index == 0) return label_ ? label_ : control_;
    if (index == 1 && label_) return control_;
    return nullptr;
}

QLayoutItem* ControlRowLayout::takeAt(int index) {
    QLayoutItem* item = itemAt(index);
    if (item == label_) label_ = nullptr;
    else if (item == control_) control_ = nullptr;
    return item;
}

bool ControlRowLayout::sideBySideAt(int width) const {
    // With one item or none there is nothing to stack, so the row form is used; the width passed
    // in includes the margins, which are taken off here.
    if (!shown(label_) || !shown(control_)) return true;
    const QMargins m = contentsMargins();
    return label_->minimumSize().width() + spacing() + control_->minimumSize().width() <= width - m.left() - m.right();
}

int ControlRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize ControlRowLayout::minimumSize() const {
    QSize size;
    // A stacked row needs only the wider of the two minimums, so the minimum width is their
    // maximum rather than their sum.
    for (const QLayoutItem* item : {label_, control_})
        if (shown(item)) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize ControlRowLayout::sizeHint() const {
    int width = 0, height = 0, placed = 0;
    for (const QLayoutItem* item : {label_, control_}) {
        if (!shown(item)) continue;
        width += item->sizeHint().width() + (placed++ ? spacing() : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void ControlRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int ControlRowLayout::arrange(const QRect& rect, bool place) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const bool hasLabel = shown(label_), hasControl = shown(control_);
    int used = 0;
    if (sideBySideAt(rect.width())) {
        // The label gives way first (it wraps), then the control down to its minimum.
        int controlWidth = 0;
        if (hasControl) {
            // Example: with area 400, label minimum 100, spacing 8, control minimum 120 and hint
            // 200, 292 clamps to 200, which leaves the label 192.
            const int besideLabel = hasLabel ? area.width() - label_->minimumSize().width() - spacing() : area.width();
            controlWidth = std::clamp(besideLabel, control_->minimumSize().width(),
                                      std::max(control_->minimumSize().width(), control_->sizeHint().width()));
        }
        const int labelWidth = hasControl ? area.width() - controlWidth - spacing() : area.width();
        const int controlHeight = hasControl ? heightAt(control_, controlWidth) : 0;
        const int labelHeight = hasLabel ? heightAt(label_, labelWidth) : 0;
        // The row is as tall as its taller item, and the control is centred vertically within that
        // height.
        used = std::max(controlHeight, labelHeight);
        if (place) {
            if (hasLabel) label_->setGeometry(QRect(area.x(), area.y(), labelWidth, used));
            if (hasControl)
                control_->setGeometry(QRect(area.right() + 1 - controlWidth, area.y() + (used - controlHeight) / 2,
                                            controlWidth, controlHeight));
        }
    } else {
        // Reached only when both items are shown, because sideBySideAt() returns true otherwise.
        const int labelHeight = heightAt(label_, area.width());
        const bool fills = control_->expandingDirections() & Qt::Horizontal;
        // A horizontally expanding control takes the full width; any other takes its hint, capped
        // at that width.
        const int controlWidth = fills ? area.width() : std::min(area.width(), control_->sizeHint().width());
        const int controlHeight = heightAt(control_, controlWidth);
        if (place) {
            label_->setGeometry(QRect(area.x(), area.y(), area.width(), labelHeight));
            control_->setGeometry(QRect(area.x(), area.y() + labelHeight + stackedSpacing_, controlWidth, controlHeight));
        }
        used = labelHeight + stackedSpacing_ + controlHeight;
    }
    // The vertical margins are added back so that the result is a full layout height.
    return used + m.top() + m.bottom();
}

}  // namespace tessavane::ui
