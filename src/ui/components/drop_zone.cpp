/*
 * A button-like zone that takes files dragged in from outside the app, or one file picked in a
 * dialog opened by a click, and emits fileChosen once for each path. A drag that carries at least
 * one local file turns the zone active, which swaps its label, icon and colours; leaving or
 * dropping turns it inactive again. Every change of look goes through fade_: setActive captures
 * the old look before it flips the state, and paintEvent draws paintLook through the cross-fade.
 * The size hints keep the label on one line where there is room, and otherwise let it wrap onto
 * the lines the zone's height holds.
 */
#include "ui/components/drop_zone.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <algorithm>

#include "text/l.h"
#include "ui/components/state_layer.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

namespace tessavane::ui {
namespace {

// Keeps only URLs that point to existing regular files on the local disk, as absolute paths.
// Remote URLs, folders and missing paths are dropped, so dragging only a folder gives an empty
// list.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const auto& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isFile()) files << info.absoluteFilePath();
    }
    return files;
}

}  // namespace

// Clicks go to choose, so the mouse, Space and Return (see keyPressEvent) all open the same
// dialog. The accessible name starts as the idle label, and setActive keeps it in step after that.
DropZone::DropZone(int height, QWidget* parent) : QAbstractButton(parent), height_(height) {
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(fontFor(TextStyle::caption));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QString::fromStdString(L::t("files.drop.help")));
    setAccessibleName(label());
    setAccessibleDescription(toolTip());
    connect(this, &QAbstractButton::clicked, this, &DropZone::choose);
}

// The text depends on active_, so the size hints, the painting and the accessible name all follow
// the drag state.
QString DropZone::label() const { return QString::fromStdString(L::t(active_ ? "files.drop.active" : "files.drop")); }

namespace {
constexpr int kIcon = 16, kGap = 6, kPadding = 24;  // icon, gap to the text, both sides' padding
}  // namespace

// This is the one-line width. For example, a 200 px label gives 200 + 16 + 6 + 24 = 246.
QSize DropZone::sizeHint() const { return {fontMetrics().horizontalAdvance(label()) + kIcon + kGap + kPadding, height_}; }

// As narrow as the text allows on the lines the zone's height holds (two in
// the pane, one in the popover), so a large font wraps it rather than
// widening the window.
QSize DropZone::minimumSizeHint() const {
    const QString text = label();
    // This counts the lines that fit in the height after 8 px is taken off. With a line spacing of
    // 20, a height of 56 gives 2 lines, and a height of 32 gives 1, so the loop below never runs
    // and the minimum stays the one-line width.
    const int lines = std::max(1, (height_ - 8) / fontMetrics().lineSpacing());
    int width = fontMetrics().horizontalAdvance(text);
    for (int tried = 0; lines > 1 && tried < 64; ++tried) {  // a character's width narrower each time, 64 at most
        const int narrower = width - fontMetrics().averageCharWidth();
        const QRect need = fontMetrics().boundingRect(QRect(0, 0, narrower, 10000), Qt::TextWordWrap, text);
        // The loop stops at the first width where wrapping needs more lines than fit, or where a
        // single word is wider than the room. The last width that passed is kept.
        if (need.height() > lines * fontMetrics().lineSpacing() || need.width() > narrower) break;
        width = narrower;
    }
    return {width + kIcon + kGap + kPadding, height_};
}

void DropZone::setActive(bool active) {
    // The early return stops repeated drag enters from starting the fade over again.
    if (active == active_) return;
    // The old look must be captured before active_ changes, or the fade would start from the new
    // look.
    fade_.keepOldLook();
    active_ = active;
    setAccessibleName(label());
    update();
}

void DropZone::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fade_.paint(p, [&](QPainter& p) { paintLook(p); });
}

void DropZone::paintLook(QPainter& p) {
    const auto& t = Theme::instance();
    // The box is inset by a pixel so that the 2 px pen is not clipped at the widget's edges.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (active_) {
        p.setPen(QPen(t[Colour::accent], 2));
        p.setBrush(t[Colour::accentSubtle]);
    } else {
        QPen dashed(hasFocus() ? t[Colour::focusRing] : t[Colour::borderStrong], hasFocus() ? 2 : 1.5);
        if (!hasFocus()) dashed.setDashPattern({3, 2});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
    }
    p.drawRoundedRect(box, Radius::md, Radius::md);
    // The hover and press layer appears only in the idle look.
    if (!active_) paintStateLayer(p, box, Radius::md, pointerState(this, isDown()));
    const QString text = label();
    // One line where it fits, else wrapped into the room beside the icon.
    const int room = std::max(1, width() - kIcon - kGap - kPadding);
    const int textWidth = std::min(fontMetrics().boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text).width(),
                                   room);
    const double total = kIcon + kGap + textWidth;
    // This centres the icon and text as one group. For example, a width of 300 with 150 px of text
    // gives a total of 172 and x = 64.
    const double x = (width() - total) / 2.0;
    const QColor ink = active_ ? t[Colour::textLink] : t[Colour::textSecondary];
    icons::paint(p, active_ ? QStringLiteral("arrow.down.doc.fill") : QStringLiteral("arrow.down.doc"),
                 QRectF(x, (height() - kIcon) / 2.0, kIcon, kIcon), ink);
    p.setPen(ink);
    p.drawText(QRectF(x + kIcon + kGap, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
}

void DropZone::keyPressEvent(QKeyEvent* e) {
    // Space is the button's own; Return works too, as on the row it sits in.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) click();
    else QAbstractButton::keyPressEvent(e);
}

void DropZone::choose() {
    QFileDialog dialog(window(), QString::fromStdString(L::t("files.choose.message")));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(L::t("files.choose.prompt")));
    // Setting this option to false keeps the platform's native dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog, false);
    // The dialog is modal and is limited to one existing file, so at most one path is emitted
    // here.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) Q_EMIT fileChosen(dialog.selectedFiles().first());
}

void DropZone::dragEnterEvent(QDragEnterEvent* e) {
    // A drag with no local file is not accepted, and the zone stays idle.
    if (localFiles(e->mimeData()).isEmpty()) return;
    e->acceptProposedAction();
    setActive(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) { setActive(false); }

void DropZone::dropEvent(QDropEvent* e) {
    const auto files = localFiles(e->mimeData());
    // The zone turns inactive even when nothing usable was dropped, so the highlight never stays
    // on.
    setActive(false);
    if (files.isEmpty()) return;
    e->acceptProposedAction();
    // One signal is emitted per file, in the order the drag listed them.
    for (const auto& file : files) Q_EMIT fileChosen(file);
}

}  // namespace tessavane::ui
