/*
 * Builds the shared parts of a settings pane: a header that mirrors a feature's status, a banner
 * that offers a pipeline restart, a titled section around a boxed list, a row that pairs a label
 * with a control, and a padded pane column. The header and the banner subscribe to their change
 * signal through follow and redraw from the current state each time. Each also draws once while it
 * is being built, so it is right before it is first shown. The helpers create their widgets under
 * the given parent and return the piece the caller fills next.
 */
#include "ui/settings/pane_parts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/feature/feature.h"
#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/control_row_layout.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/components/state_word.h"
#include "ui/components/symbol_view.h"
#include "ui/design/metrics.h"

namespace tessavane::ui {

PaneHeader::PaneHeader(const QString& symbol, const QString& title, Feature* feature, QWidget* parent)
    : QWidget(parent),
      feature_(feature),
      tile_(new IconTile(symbol, this)),
      caption_(wrappingLabel({}, TextStyle::caption, Colour::textSecondary, this)),
      word_(new StateWordView(this)) {
    // With a null feature the header shows only the tile and the title, and it subscribes to
    // nothing.
    setMinimumHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::md);
    row->addWidget(tile_, 0, Qt::AlignVCenter);
    // The name and caption wrap and the word goes under them where a large font needs the room.
    auto* body = new QWidget(this);
    auto* bodyRow = new ControlRowLayout(body, Space::md, Space::xs);
    auto* texts = new QWidget(body);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    textColumn->addWidget(wrappingLabel(title, TextStyle::title, Colour::textPrimary, texts));
    // caption_ and word_ are created as members so that refresh can reach them, then moved under
    // the text column and the body before they are laid out.
    caption_->setParent(texts);
    textColumn->addWidget(caption_);
    bodyRow->addWidget(texts);
    word_->setParent(body);
    bodyRow->addWidget(word_);
    row->addWidget(body, 1);
    // Without a feature there is no status to show, so the caption and the word stay hidden and
    // refresh returns at once.
    caption_->setVisible(feature != nullptr);
    word_->setVisible(feature != nullptr);
    if (feature) follow(this, feature->changed(), [this] { refresh(); });
    refresh();
}

void PaneHeader::refresh() {
    if (!feature_) return;
    const auto& s = feature_->status();
    QString caption = qs(s.headline);
    // The detail is added only while the feature is enabled: a headline "Connected" with the
    // detail "Desk" reads "Connected · Desk", and a disabled feature shows the headline alone.
    if (!s.detail.empty() && feature_->isEnabled()) caption += QStringLiteral(" · ") + qs(s.detail);
    caption_->setText(caption);
    word_->set(s.tone, qs(stateWordText(s)));
    // Only the warn and bad tones mark the tile as in trouble; every other tone passes nullopt.
    const std::optional<Tone> trouble = s.tone == Tone::warn || s.tone == Tone::bad ? std::optional(s.tone) : std::nullopt;
    tile_->set(qs(feature_->symbolName()), feature_->isEnabled(), trouble);
}

QWidget* restartBanner(AppModel& model, QWidget* parent) {
    auto* banner = new InlineAlert(parent);
    banner->set(Tone::warn, qs(L::t("restart.notice")));
    // The action holds the model by reference, so the model must outlive the banner.
    banner->setAction(qs(L::t("restart.action")), [&model] { model.restartPipeline(); });
    // The banner is visible exactly while the model reports needsRestart, checked again on every
    // model change.
    auto refresh = [&model, banner] { banner->setVisible(model.needsRestart()); };
    follow(banner, model.changed(), refresh);
    refresh();
    return banner;
}

BoxedList* addSection(QVBoxLayout* pane, const QString& title, QWidget* parent, const QString& note) {
    pane->addSpacing(Space::lg);
    auto* label = new SectionLabel(title, parent);
    pane->addWidget(label);
    pane->addSpacing(Space::sm);
    auto* list = new BoxedList(parent);
    pane->addWidget(list);
    // With an empty note there is neither the extra spacing nor a footnote.
    if (!note.isEmpty()) {
        pane->addSpacing(Space::xs);
        auto* foot = wrappingLabel(note, TextStyle::caption, Colour::textSecondary, parent);
        foot->setContentsMargins(Space::xs, 0, Space::xs, 0);
        pane->addWidget(foot);
    }
    return list;
}

QWidget* controlRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new ControlRowLayout(row, Space::md, Space::xs);
    auto* text = wrappingLabel(label, TextStyle::body, Colour::textPrimary, row);
    text->setBuddy(control);
    layout->addWidget(text);
    layout->addWidget(control);
    // A control that already has an accessible name keeps it; otherwise it takes the row's label.
    if (control->accessibleName().isEmpty()) control->setAccessibleName(label);
    return row;
}

QVBoxLayout* paneColumn(QWidget* pane) {
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(Space::xl, Space::lg, Space::xl, Space::md);
    column->setSpacing(0);
    return column;
}

}  // namespace tessavane::ui
