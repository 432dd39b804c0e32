/*
 * Builds the settings window: a side list of SideRow buttons, one per pane, beside a scroll area
 * that holds the selected pane. Clicking a row only writes the selection into the model.
 * frameWindow then routes the model's change signal back here: showPane runs when the selection
 * differs from the shown pane, and a change of language rebuilds everything through build.
 * showPane replaces the scrolled pane and filters its events, so that fitWidth can widen the
 * window whenever the pane's minimum width grows.
 */
#include "ui/settings/settings_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "shell/feature/feature.h"
#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/state_layer.h"
#include "ui/components/state_word.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"
#include "ui/features/feature_views.h"
#include "ui/settings/pane_parts.h"
#include "ui/settings/panes.h"
#include "ui/settings/window_frame.h"

namespace tessavane::ui {
SideRow::SideRow(QString id, QString symbol, QString title, Feature* feature, QWidget* parent)
    : QAbstractButton(parent), id_(std::move(id)), symbol_(std::move(symbol)), feature_(feature) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(fontFor(TextStyle::body));
    // A feature row repaints on each change of its feature, so that its status dot stays current.
    if (feature) follow(this, feature->changed(), [this] { update(); });
}

namespace {
// The icon spans x 10 to 26 and the title starts at x 36.
constexpr int kIconLeft = 10, kIconSize = 16, kTitleLeft = kIconLeft + kIconSize + 10;
constexpr int kPlainRight = 8, kDotRight = 24;  // a feature row keeps room for its status dot
}  // namespace

QFont SideRow::selectedFont() const {
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    return bold;
}

QRect SideRow::titleRoom() const {
    // For example, a feature row 200 wide gives the title a room of 200 − 36 − 24 = 140 pixels,
    // starting at x 36.
    return QRect(kTitleLeft, 0, width() - kTitleLeft - (feature_ ? kDotRight : kPlainRight), height());
}

QSize SideRow::sizeHint() const {
    // Measured in the bold font, so the hint fits the title whether or not the row is selected;
    // the height is fixed at 32.
    return {kTitleLeft + wholeTextWidth(selectedFont(), text()) + (feature_ ? kDotRight : kPlainRight), 32};
}

bool SideRow::isElided() const { return elides(selectedFont(), text(), titleRoom().width()); }

void SideRow::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased rounded shape inside the widget's rectangle.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(t[Colour::selection]);
        p.drawRoundedRect(box, Radius::sm, Radius::sm);
    } else {
        // An unchecked row shows only the hover or pressed layer.
        paintStateLayer(p, box, Radius::sm, pointerState(this, isDown()));
    }
    if (hasFocus()) {
        p.setPen(QPen(t[Colour::focusRing], 2));
        p.setBrush(Qt::NoBrush);
        // The ring is inset one more pixel so that its 2-pixel pen stays inside the row.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), Radius::sm, Radius::sm);
    }
    icons::paint(p, symbol_, QRectF(kIconLeft, (height() - kIconSize) / 2.0, kIconSize, kIconSize),
                 isChecked() ? t[Colour::textLink] : t[Colour::textSecondary]);
    const QFont f = isChecked() ? selectedFont() : font();
    p.setFont(f);
    p.setPen(t[Colour::textPrimary]);
    const QRect room = titleRoom();
    // The title is elided in the font actually used, so a row whose text fits when bold is never
    // cut when plain.
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(text(), Qt::ElideRight, room.width()));
    // The dot sits 12 pixels from the right edge, inside the kDotRight room; a disabled feature
    // shows the off tone whatever its status is.
    if (feature_) paintDot(p, QPointF(width() - 12, height() / 2.0), feature_->isEnabled() ? feature_->status().tone : Tone::off);
}

void SideRow::keyPressEvent(QKeyEvent* e) {
    // Arrow keys walk the list as in any side list.
    if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
        // Moving focus alone would not change the pane, so the newly focused row is clicked. If
        // focus lands on something that is not a SideRow, nothing is clicked.
        focusNextPrevChild(e->key() == Qt::Key_Down);
        if (auto* next = qobject_cast<SideRow*>(QApplication::focusWidget())) next->click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent) : QWidget(parent, Qt::Window), model_(model) {
    // build runs at once and again after each change of language; any other model change re-shows
    // the pane only when the stored selection differs from the one last shown.
    frameWindow(this, QStringLiteral("settings"), QSize(Metrics::settingsWidth, Metrics::settingsHeight), model,
                [this] { build(); },
                [this] {
                    if (model_.selectedPane() != shownPane_) showPane();
                });
}

std::vector<std::string> SettingsWindow::paneIds() const {
    // The order must match the rows that build adds to the side list.
    std::vector<std::string> ids{"general"};
    for (const auto& f : model_.features()) ids.push_back(f->id());
    ids.push_back("link");
    ids.push_back("diagnostics");
    return ids;
}

// Nothing changes on screen here; the pane follows when the model reports the change.
void SettingsWindow::select(const std::string& id) { model_.setSelectedPane(id); }

void SettingsWindow::build() {
    setWindowTitle(qs(L::t("settings.title")));
    // On a rebuild, deleting the old side list and scroll area also deletes their rows and pane.
    // pane_ and shownPane_ are cleared so that nothing refers to them afterwards.
    delete side_;
    delete scroll_;
    pane_ = nullptr;
    shownPane_.clear();
    side_ = new SidebarColumn(this);
    auto* sideColumn = new QVBoxLayout(side_);
    sideColumn->setContentsMargins(Space::sm, Space::sm, Space::sm, Space::sm);
    sideColumn->setSpacing(2);
    rows_ = new QButtonGroup(side_);
    rows_->setExclusive(true);
    auto addRow = [&](const std::string& id, const QString& symbol, const QString& title, Feature* feature) {
        auto* row = new SideRow(qs(id), symbol, title, feature, side_);
        rows_->addButton(row);
        sideColumn->addWidget(row);
        // id is captured by value because the connection outlives this call.
        connect(row, &SideRow::clicked, this, [this, id] { select(id); });
    };
    addRow("general", QStringLiteral("gearshape"), qs(L::t("settings.pane.general")), nullptr);
    for (const auto& f : model_.features()) addRow(f->id(), qs(f->symbolName()), qs(f->title()), f.get());
    sideColumn->addSpacing(Space::sm);
    addRow("link", QStringLiteral("network"), qs(L::t("settings.pane.link")), nullptr);
    addRow("diagnostics", QStringLiteral("stethoscope"), qs(L::t("settings.pane.diagnostics")), nullptr);
    sideColumn->addStretch(1);
    // Wide enough for the longest title in its bold, selected form.
    int widest = 0;
    for (auto* row : rows_->buttons()) widest = std::max(widest, row->sizeHint().width());
    // The list is never narrower than Metrics::sideListWidth, and it grows to fit the widest bold
    // title plus its side margins.
    side_->setFixedWidth(std::max(Metrics::sideListWidth, widest + 2 * Space::sm));

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own for Tab: it would be a silent one, and the pane scrolls to whatever takes focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The window's layout is the QHBoxLayout that frameWindow installed, which is what makes this
    // cast hold.
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    layout->addWidget(side_);
    layout->addWidget(scroll_, 1);
    showPane();
}

void SettingsWindow::showPane() {
    const auto ids = paneIds();
    std::string id = model_.selectedPane();
    // An unknown stored id falls back to the general pane. shownPane_ still records the stored id,
    // so the refresh callback does not re-show the pane on every model change.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) id = "general";
    shownPane_ = model_.selectedPane();
    for (auto* button : rows_->buttons())
        if (auto* row = qobject_cast<SideRow*>(button)) row->setChecked(row->id() == qs(id));
    QWidget* pane = nullptr;
    // Panes are built without a parent; setWidget below reparents them into the scroll area.
    if (id == "general") pane = generalPane(model_, nullptr);
    else if (id == "link") pane = connectionPane(model_, nullptr);
    else if (id == "diagnostics") pane = diagnosticsPane(model_, nullptr);
    else if (Feature* f = model_.feature(id)) {
        pane = new QWidget;
        auto* column = paneColumn(pane);
        column->addWidget(new PaneHeader(qs(f->symbolName()), qs(f->title()), f, pane));
        column->addSpacing(Space::md);
        // A feature without settings content still gets its header.
        if (auto* content = settingsPane(*f, model_, pane)) column->addWidget(content);
        column->addStretch(1);
    }
    pane->setObjectName(qs(id));
    pane->setMinimumWidth(1);  // the pane takes the window's width; nothing scrolls sideways
    scroll_->setWidget(pane);  // deletes the previous pane
    pane_ = pane;
    // Layout requests from the new pane reach eventFilter, which refits the width.
    pane_->installEventFilter(this);
    fitWidth();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // A text that arrives later (a live figure, another language) may need more room.
    if (watched == pane_ && event->type() == QEvent::LayoutRequest) fitWidth();
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::fitWidth() {
    // A pane whose content cannot get narrower (a long word in another
    // language) widens the window rather than being cut; it never shrinks it.
    const int paneNeed = pane_->layout() ? pane_->layout()->totalMinimumSize().width() : 0;
    // The scroll area needs the pane's least layout width plus a vertical scrollbar, so that the
    // content is not cut when the bar appears.
    scroll_->setMinimumWidth(paneNeed + scroll_->verticalScrollBar()->sizeHint().width());
    // For example, a side list 200 wide and a scroll area needing 640 ask for max(settingsWidth,
    // 840).
    const int need = std::max(Metrics::settingsWidth, side_->minimumWidth() + scroll_->minimumWidth());
    setMinimumWidth(need);
    if (width() < need) resize(need, height());
}

}  // namespace tessavane::ui
