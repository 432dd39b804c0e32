/*
 * Builds the popover panel and drives how it opens, fits and closes. The constructor stacks a
 * summary, a scrolling list of feature sections, an action button, a notice and a footer in one
 * column. It follows the model and every feature, so refresh rewrites the texts and then refits
 * the footer and the height. showNear places the panel by an anchor rect and runs motion_ from
 * progress_ toward 1; dismiss runs it toward 0, and the animation's finished signal hides the
 * window. applyMotion turns progress into opacity and a slide offset. On a compositing desktop a
 * shadow margin surrounds the painted panel, and placement and every width and height sum allow
 * for it.
 */
#include "ui/popover/popover_window.h"

#include <QCloseEvent>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/motion.h"
#include "ui/components/panels.h"
#include "ui/components/symbol_view.h"
#include "ui/components/tone_colours.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
#include "ui/popover/feature_section.h"

namespace tessavane::ui {
namespace {

// How the panel comes and goes: a fade with a short slide away from the icon, and a quicker fade out.
constexpr int openMs = 150, closeMs = 100, slide = 6;

// A one-pixel separator drawn in the theme's separator colour.
class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::instance()[Colour::separator]); }
};

// Fades the list's last 24 pixels into the panel while more of it lies below.
class BottomFade : public QWidget {
public:
    // A child of the viewport laid over the list, and it passes clicks through. It moves itself
    // whenever the viewport resizes or the scroll value or range changes.
    explicit BottomFade(QScrollArea* area) : QWidget(area->viewport()), area_(area) {
        setObjectName(QStringLiteral("bottomFade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        area->viewport()->installEventFilter(this);
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
        connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { place(); });
        place();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) place();
        // Returning false lets the viewport handle every event as usual.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        const QColor panel = Theme::instance()[Colour::surface];
        QColor clear = panel;
        clear.setAlpha(0);
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, clear);
        fade.setColorAt(1, panel);
        QPainter(this).fillRect(rect(), fade);
    }

private:
    void place() {
        const QWidget* view = area_->viewport();
        // Pinned to the viewport's bottom 24 pixels. It is hidden once the bar reaches its
        // maximum, which includes a list too short to scroll, where value and maximum are both 0.
        setGeometry(0, view->height() - height_, view->width(), height_);
        const QScrollBar* bar = area_->verticalScrollBar();
        setVisible(bar->value() < bar->maximum());
        // Keeps it above the list, its sibling in the same viewport.
        raise();
    }
    static constexpr int height_ = 24;
    QScrollArea* area_;
};

}  // namespace

// With Qt::Popup, Qt closes the window at a click elsewhere. The system's shadow is turned off,
// and paintEvent draws its own when shadowed_ is set.
PopoverWindow::PopoverWindow(AppModel& model, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      model_(model),
      actions_(std::move(actions)),
      shadowed_(desktopComposites()),
      summaryIcon_(new SymbolView(QStringLiteral("ellipsis.circle"), 28, Colour::toneNeutral, this)),
      headline_(new ElidedLabel(TextStyle::summary, Colour::textPrimary, this)),
      peerIcon_(new SymbolView(QStringLiteral("device-desktop"), 14, Colour::textSecondary, this)),
      detail_(wrappingLabel({}, TextStyle::caption, Colour::textSecondary, this)),
      scroll_(new QScrollArea(this)),
      list_(new BoxedList),
      action_(makeButton({}, ButtonKind::primary, {}, ButtonSize::big, this)),
      notice_(new InlineAlert(this)),
      settings_(makeButton(qs(L::t("popover.settings")), ButtonKind::flat, QStringLiteral("gearshape"), ButtonSize::regular, this)),
      quit_(makeButton(qs(L::t("popover.quit")), ButtonKind::flat, {}, ButtonSize::regular, this)),
      column_(new QVBoxLayout(this)) {
    // Only a compositing desktop can show a see-through margin around the panel; elsewhere the
    // window is opaque and has no margin.
    setAttribute(Qt::WA_TranslucentBackground, shadowed_);
    setWindowTitle(QStringLiteral("Tessavane"));
    setAccessibleName(QStringLiteral("Tessavane"));
    const int margin = shadowed_ ? Metrics::popoverShadow : 0;
    // The panel's width plus the shadow margin on each side.
    setFixedWidth(Metrics::popoverWidth + 2 * margin);
    column_->setContentsMargins(margin + Space::md, margin + Space::md, margin + Space::md, margin + Space::sm);
    column_->setSpacing(0);
    // The layout does not size the window: fitHeight resizes it from the column's height for its
    // width.
    column_->setSizeConstraint(QLayout::SetNoConstraint);

    // 1. The summary.
    auto* summary = new QWidget(this);
    summary->setMinimumHeight(40);
    auto* summaryRow = new QHBoxLayout(summary);
    summaryRow->setContentsMargins(Space::xs, 0, 0, 0);
    summaryRow->setSpacing(Space::md);
    summaryRow->addWidget(summaryIcon_, 0, Qt::AlignVCenter);
    auto* summaryTexts = new QVBoxLayout;
    summaryTexts->setSpacing(1);
    summaryTexts->addWidget(headline_);
    auto* peerRow = new QHBoxLayout;
    peerRow->setSpacing(Space::xs);
    peerRow->addWidget(peerIcon_);
    peerRow->addWidget(detail_, 1);
    summaryTexts->addLayout(peerRow);
    summaryRow->addLayout(summaryTexts, 1);
    column_->addWidget(summary);

    // 2. The features, scrolling inside at most 400 pixels.
    column_->addSpacing(Space::md);
    for (const auto& feature : model.features()) {
        // Each section sits in a HeightGlide; every heightMoved it reports refits the panel's
        // height.
        auto* section = new HeightGlide(new FeatureSection(*feature), list_);
        connect(section, &HeightGlide::heightMoved, this, [this] { fitHeight(); });
        list_->addRow(section, false);
    }
    // The list takes the panel's width; what cannot fit shows up as a cut or elided text.
    list_->setMinimumWidth(1);
    scroll_->setWidget(list_);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own for Tab: it would be a silent one, and the list scrolls to whatever takes focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // A child of the viewport, so Qt deletes it along with the scroll area.
    new BottomFade(scroll_);
    column_->addWidget(scroll_);

    // 3, 4. The action and the notice.
    column_->addSpacing(Space::md);
    column_->addWidget(action_);
    column_->addSpacing(Space::md);
    column_->addWidget(notice_);
    connect(action_, &QPushButton::clicked, this, [this] {
        // The action is fetched again at click time, so a click does what the model offers now
        // rather than what the last refresh showed.
        if (auto action = model_.popoverAction(); action && action->perform) action->perform();
    });
    // The notice is cleared in the model, and refresh hides it once the model reports the change.
    notice_->setAction(qs(L::t("action.gotIt")), [this] { model_.setNoticeText(std::nullopt); });

    // 5. The footer.
    column_->addSpacing(Space::md);
    column_->addWidget(new Hairline(this));
    column_->addSpacing(Space::xs);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(Space::sm);
    footer->addWidget(settings_);
    // The hint shows the settings shortcut as the platform writes it; the same sequence is bound
    // to the settings button below.
    shortcutHint_ = plainLabel(QKeySequence(QStringLiteral("Ctrl+,")).toString(QKeySequence::NativeText),
                               TextStyle::micro, Colour::textSecondary, this);
    footer->addWidget(shortcutHint_);
    footer->addStretch(1);
    footer->addWidget(quit_);
    column_->addLayout(footer);
    settings_->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settings_->setAccessibleName(settings_->text());
    quit_->setAccessibleName(quit_->text());
    connect(settings_, &QPushButton::clicked, this, [this] {
        if (actions_.openSettings) actions_.openSettings();
    });
    connect(quit_, &QPushButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    follow(this, model.changed(), [this] { refresh(); });
    // A feature's change also reaches the panel, since its section may change height and the
    // summary may change with it.
    for (const auto& feature : model.features()) follow(this, feature->changed(), [this] { refresh(); });
    // Colours are read in paintEvent, so a theme change needs only a repaint.
    connect(&Theme::instance(), &Theme::changed, this, [this] { update(); });
    connect(&motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { applyMotion(v.toDouble()); });
    connect(&motion_, &QVariantAnimation::finished, this, [this] {
        // Only a close run hides the window; an open run simply stops at full opacity.
        if (closing_) hide();
    });
    refresh();
}

void PopoverWindow::refresh() {
    const auto summary = model_.summary();
    summaryIcon_->setSymbol(toneSymbol(summary.tone));
    summaryIcon_->setColour(toneColour(summary.tone));
    headline_->setText(qs(summary.headline));
    detail_->setText(qs(summary.detail));
    peerIcon_->setVisible(!summary.detail.empty());
    detail_->setVisible(!summary.detail.empty());
    setAccessibleDescription(qs(summary.headline));

    const auto action = model_.popoverAction();
    action_->setVisible(action.has_value());
    if (action) {
        action_->setText(qs(action->title));
        action_->setAccessibleName(action_->text());
    }
    const auto& notice = model_.noticeText();
    notice_->setVisible(notice.has_value());
    if (notice) notice_->set(Tone::neutral, qs(*notice));
    // Both fits run after the texts change, since they use the new size hints.
    fitFooter();
    fitHeight();
}

void PopoverWindow::fitFooter() {
    // The shortcut hint is the first to go when the footer's buttons need its room (a large font).
    const int margin = shadowed_ ? Metrics::popoverShadow : 0;
    const int room = width() - 2 * margin - 2 * Space::md;
    // Take room as 300, Space::sm as 8, buttons of 90 and 80 and a hint of 60: need is 246 and the
    // hint stays. A larger font that makes the buttons 130 and 110 gives 316 and hides it.
    const int need = settings_->sizeHint().width() + shortcutHint_->sizeHint().width() + quit_->sizeHint().width() + 2 * Space::sm;
    shortcutHint_->setVisible(need <= room);
}

void PopoverWindow::fitHeight() {
    // The list gets what the rest leaves of the panel's 520, and 400 at most. Heights come from
    // the widths the texts really have, since wrapped texts grow as they narrow.
    const int margin = shadowed_ ? Metrics::popoverShadow : 0;
    // Applies pending layout changes, so the viewport width and scroll height read below are
    // current.
    column_->activate();
    const int listWidth = std::max(1, scroll_->viewport()->width());
    int wanted = list_->layout()->totalHeightForWidth(listWidth);
    if (wanted <= 0) wanted = list_->sizeHint().height();
    const int total = column_->totalHeightForWidth(width());
    // Everything in the column except the list, without the shadow margins.
    const int rest = (total > 0 ? total : sizeHint().height()) - scroll_->height() - 2 * margin;
    const int room = std::min(Metrics::popoverCardsMaxHeight, Metrics::popoverMaxHeight - rest);
    // For example, when rest is 200, room is min(400, 520 - 200) = 320. A list wanting 500 gets
    // 320; one wanting 50 gets the floor of 80.
    scroll_->setFixedHeight(std::max(80, std::min(wanted, room)));
    // The list's new fixed height has changed the column's total, so the layout is applied again
    // before it is measured.
    column_->activate();
    const int height = column_->totalHeightForWidth(width());
    resize(width(), height > 0 ? height : sizeHint().height());
}

QPoint PopoverWindow::placement(const QRect& anchor, const QSize& size, const QRect& screen, int margin) {
    // The painted panel's right edge, which lies inside the shadow margin, meets the anchor's
    // right edge.
    int x = anchor.right() + 1 - size.width() + margin;
    // The panel opens below the anchor when the anchor lies in the upper half of the screen, else
    // above it, with Space::sm between.
    const bool below = anchor.center().y() < screen.center().y();
    int y = below ? anchor.bottom() + 1 + Space::sm - margin : anchor.top() - Space::sm - size.height() + margin;
    // Clamped so the painted panel stays on screen while its shadow may run off. The max keeps the
    // range valid when the window is larger than the screen, pinning it to the left or top edge.
    x = std::clamp(x, screen.left() - margin, std::max(screen.left() - margin, screen.right() + 1 + margin - size.width()));
    y = std::clamp(y, screen.top() - margin, std::max(screen.top() - margin, screen.bottom() + 1 + margin - size.height()));
    return {x, y};
}

void PopoverWindow::showNear(const QRect& anchor) {
    refresh();
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const int margin = shadowed_ ? Metrics::popoverShadow : 0;
    const bool shown = isVisible() && !closing_;
    // reopening means showNear was called again while the panel is fading out.
    const bool reopening = isVisible() && closing_;
    // Placed with the current size, which the refresh above has just fitted.
    target_ = placement(anchor, size(), screen->availableGeometry(), margin);
    // It comes from the icon's side: down when it opens below the icon, up when above. Coming back
    // while it fades out, it only fades in again where it is.
    const bool below = target_.y() + margin >= anchor.center().y();
    // A slideFrom_ of -6 starts the panel 6 pixels above its target and moves it down as progress
    // reaches 1.
    slideFrom_ = reopening ? 0 : below ? -slide : slide;
    closing_ = false;
    motion_.stop();
    const int ms = Theme::instance().duration(openMs);
    // The panel is already open, or motion is off: it jumps straight to the end.
    if (shown || ms <= 0) {
        applyMotion(1.0);
    } else {
        if (!reopening) progress_ = 0.0;
        applyMotion(progress_);
        motion_.setStartValue(progress_);
        motion_.setEndValue(1.0);
        // A reopen resumes from the current opacity, and its time shrinks with what is left: at
        // progress 0.4 with 150 ms for a full open, 90 ms remain.
        motion_.setDuration(std::max(1, int(ms * (1.0 - progress_))));
        motion_.setEasingCurve(QEasingCurve::OutCubic);
    }
    // show runs showEvent, which marks the popover open in the model before the animation starts.
    show();
    raise();
    activateWindow();
    if (!shown && ms > 0) motion_.start();
}

void PopoverWindow::dismiss() {
    if (!isVisible() || closing_) return;
    motion_.stop();
    const int ms = Theme::instance().duration(closeMs);
    if (ms <= 0) {
        hide();
        return;
    }
    // A close while it still opens fades out from where it got to.
    closing_ = true;
    motion_.setStartValue(progress_);
    motion_.setEndValue(0.0);
    // Closing at progress 0.5 takes half the close time, 50 ms when the duration is not scaled.
    motion_.setDuration(std::max(1, int(ms * progress_)));
    motion_.setEasingCurve(QEasingCurve::Linear);
    motion_.start();
}

void PopoverWindow::applyMotion(double progress) {
    progress_ = progress;
    setWindowOpacity(progress);
    // While closing, the position is left alone, so the panel fades where it is instead of sliding
    // back.
    if (!closing_) move(target_.x(), target_.y() + int(std::lround(slideFrom_ * (1.0 - progress))));
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    const auto& t = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int margin = shadowed_ ? Metrics::popoverShadow : 0;
    const QRectF panel = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    if (shadowed_) {
        // A soft shadow from stacked, fading outlines.
        QColor shadow = t[Colour::shadow];
        const double alpha = shadow.alphaF();
        // Each ring is i pixels wider on every side and 4 pixels lower. Ring i gets alpha × (1 −
        // i/margin) × 2/margin, so the outermost ring (i = margin) is fully clear and inner rings
        // grow darker.
        for (int i = margin; i > 0; --i) {
            shadow.setAlphaF(alpha * (1.0 - double(i) / margin) / margin * 2.0);
            p.setPen(Qt::NoPen);
            p.setBrush(shadow);
            p.drawRoundedRect(panel.adjusted(-i, -i + 4, i, i + 4), Radius::lg + i, Radius::lg + i);
        }
    }
    // An opaque window without a shadow margin has square corners.
    const double radius = shadowed_ ? Radius::lg : 0;
    p.setPen(QPen(t[Colour::border], 1));
    p.setBrush(t[Colour::surface]);
    // The half-pixel inset puts the 1-pixel border on pixel centres.
    p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void PopoverWindow::showEvent(QShowEvent*) {
    model_.setPopoverOpen(true);
    Q_EMIT shownChanged(true);
}

void PopoverWindow::hideEvent(QHideEvent*) {
    motion_.stop();
    closing_ = false;
    progress_ = 0.0;
    // Whoever shows it next without showNear gets it whole.
    setWindowOpacity(1.0);
    model_.setPopoverOpen(false);
    Q_EMIT shownChanged(false);
}

void PopoverWindow::keyPressEvent(QKeyEvent* e) {
    // Escape fades the panel out like any other close.
    if (e->key() == Qt::Key_Escape) dismiss();
    else QWidget::keyPressEvent(e);
}

void PopoverWindow::closeEvent(QCloseEvent* e) {
    // Qt closes a popup at a click outside or when the program loses focus: fade out instead
    // of vanishing, unless motion is off.
    if (Theme::instance().duration(closeMs) <= 0) {
        e->accept();
        return;
    }
    // Ignoring the event keeps the window open; the fade's finished signal hides it.
    e->ignore();
    dismiss();
}

}  // namespace tessavane::ui
