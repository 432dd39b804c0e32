/*
 * Builds and keeps current the popover row for one feature. The constructor lays out a grid: the
 * icon tile in column 0, and in column 1 the title row (title, state word, switch), a row that can
 * take the word, the headline, the detail, and a box for the alert and the feature's card. The
 * switch writes straight to the feature. Each feature change calls refresh, which reads the status
 * back into every widget, including the switch. placeWord runs after each refresh and each resize
 * to move the word between the title row and its own row.
 */
#include "ui/popover/feature_section.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/feature/feature.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/components/state_word.h"
#include "ui/components/switch_button.h"
#include "ui/components/symbol_view.h"
#include "ui/design/metrics.h"
#include "ui/features/feature_views.h"

namespace tessavane::ui {

FeatureSection::FeatureSection(Feature& feature, QWidget* parent)
    : QWidget(parent),
      feature_(feature),
      tile_(new IconTile(qs(feature.symbolName()), this)),
      title_(new ElidedLabel(TextStyle::strong, Colour::textPrimary, this)),
      word_(new StateWordView(this)),
      switch_(new Switch(this)),
      headline_(wrappingLabel({}, TextStyle::body, Colour::textPrimary, this)),
      detail_(wrappingLabel({}, TextStyle::caption, Colour::textSecondary, this)),
      alert_(new InlineAlert(this)),
      card_(popoverCard(feature, this)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(Space::md, Space::md, Space::md, Space::md);
    grid->setHorizontalSpacing(Space::md);
    grid->setVerticalSpacing(2);
    grid->addWidget(tile_, 0, 0, 3, 1, Qt::AlignTop);  // beside the title and the headline, as tall as both
    top_ = new QHBoxLayout;
    top_->setSpacing(Space::sm);
    top_->addWidget(title_, 1);
    top_->addWidget(word_);
    top_->addWidget(switch_);
    grid->addLayout(top_, 0, 1);
    wordBelow_ = new QHBoxLayout;
    wordBelow_->setContentsMargins(0, 0, 0, 0);
    // The stretch keeps a word inserted at index 0 against the left edge, under the title.
    wordBelow_->addStretch(1);
    grid->addLayout(wordBelow_, 1, 1);
    grid->addWidget(headline_, 2, 1);
    grid->addWidget(detail_, 3, 1);
    below_ = new QVBoxLayout;
    below_->setSpacing(Space::sm);
    below_->addWidget(alert_);
    if (card_) below_->addWidget(card_);
    grid->addLayout(below_, 4, 1);
    grid->setColumnStretch(1, 1);

    switch_->setAccessibleName(qs(feature.title()));
    // The switch is not set here; refresh sets it from isEnabled once the feature reports its
    // change.
    connect(switch_, &Switch::clicked, this, [this](bool on) { feature_.setEnabled(on); });
    follow(this, feature.changed(), [this] { refresh(); });
    refresh();
}

void FeatureSection::refresh() {
    const auto& status = feature_.status();
    const bool on = feature_.isEnabled();
    title_->setText(qs(feature_.title()));
    word_->set(status.tone, qs(stateWordText(status)));
    switch_->setChecked(on);
    // Only the warn and bad tones mark the tile; ok and neutral pass nothing.
    const std::optional<Tone> trouble =
        status.tone == Tone::warn || status.tone == Tone::bad ? std::optional(status.tone) : std::nullopt;
    tile_->set(qs(feature_.symbolName()), on, trouble);
    headline_->setText(qs(status.headline));
    detail_->setText(qs(status.detail));
    const bool linesShown = card_ && card_->property("showsLines").toBool();
    // The detail is hidden when the feature is off, when it is empty, when the alert already says
    // the same words, or when the card reports through its showsLines property that it shows lines
    // itself.
    detail_->setVisible(on && !status.detail.empty() && status.alert != status.detail && !linesShown);
    alert_->setVisible(status.alert.has_value());
    // An alert on an ok status is drawn neutral; other tones pass through unchanged.
    if (status.alert) alert_->set(status.tone == Tone::ok ? Tone::neutral : status.tone, qs(*status.alert));
    if (card_) card_->setVisible(on);
    // The gap above the alert and card goes with them, or a section without either ends in empty space.
    // (The card has refreshed first: it took the feature's change before the section did.)
    const bool belowShown = status.alert.has_value() || (card_ && on && card_->sizeHint().height() > 0);
    // Together with the grid's vertical spacing of 2, the gap above the box comes to Space::sm.
    below_->setContentsMargins(0, belowShown ? Space::sm - 2 : 0, 0, 0);
    setAccessibleName(qs(feature_.title()));
    setAccessibleDescription(qs(status.headline));
    placeWord();
}

void FeatureSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeWord();
}

void FeatureSection::placeWord() {
    // The room left for title and word: the top row's width less the switch and one spacing. For
    // example, a 300-pixel row with a 40-pixel switch leaves 260 - Space::sm.
    const int room = top_->geometry().width() - switch_->sizeHint().width() - Space::sm;
    if (room <= 0) return;  // not laid out yet
    // Measured from the title's full, unelided text, so the word stays on top only when the whole
    // title fits beside it.
    const int wanted = title_->fontMetrics().horizontalAdvance(title_->text()) + Space::sm + word_->sizeHint().width();
    const bool onTop = wanted <= room;
    // Moving only when the side changes avoids a new insertion, and a new layout pass, on every
    // resize.
    if (onTop == wordOnTop_) return;
    wordOnTop_ = onTop;
    // Index 1 puts the word between the title and the switch; index 0 puts it before the stretch,
    // at the left under the title.
    if (onTop)
        top_->insertWidget(1, word_);
    else
        wordBelow_->insertWidget(0, word_);
}

}  // namespace tessavane::ui
