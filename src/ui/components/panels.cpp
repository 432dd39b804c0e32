/*
 * Builds the panel widgets shown in panes: a boxed row list, a section heading with a note, a
 * tinted alert, a metric tile, a transfer bar, an empty-state card and a check row. Most are
 * assembled from labels made by plainLabel and wrappingLabel, and their set() methods hide any
 * part whose text is empty. Boxes are drawn by paintBox with colours read from Theme on each
 * paint. TransferProgress glides its bar with a Tween, and every repaint reads its current value.
 */
#include "ui/components/panels.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/control_row_layout.h"
#include "ui/components/elided_label.h"
#include "ui/components/state_word.h"
#include "ui/components/symbol_view.h"
#include "ui/components/tone_colours.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

namespace tessavane::ui {

void paintBox(QWidget* w, QColor fill, QColor edge, int radius) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    // A fully transparent edge draws no outline at all, which is how InlineAlert gets a box
    // without a hairline.
    p.setPen(edge.alpha() ? QPen(edge, 1) : Qt::NoPen);
    p.setBrush(fill);
    // The half-pixel inset centres the 1 px pen on the outermost pixels, so the hairline stays
    // inside the widget and is not cut off at its edge.
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

namespace {

class Separator : public QWidget {
public:
    // One pixel high, filled with the theme's separator colour on every paint.
    explicit Separator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::instance()[Colour::separator]); }
};

}  // namespace

BoxedList::BoxedList(QWidget* parent) : QFrame(parent), rows_(new QVBoxLayout(this)) {
    // The 1 px margins keep rows inside the hairline drawn by paintBox. Zero spacing leaves the
    // separators as the only gap between rows.
    rows_->setContentsMargins(1, 1, 1, 1);
    rows_->setSpacing(0);
}

QWidget* BoxedList::addRow(QWidget* row, bool padded) {
    // A separator goes before every row except the first. It is indented by Space::md at the left
    // and runs to the right edge.
    if (rows_->count() > 0) {
        auto* line = new QWidget(this);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(Space::md, 0, 0, 0);
        lineLayout->addWidget(new Separator(line));
        rows_->addWidget(line);
    }
    // Returns the widget actually placed in the list: the padded holder, or the row itself when
    // `padded` is false.
    QWidget* holder = row;
    if (padded) {
        holder = new QWidget(this);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(Space::md, Space::sm, Space::md, Space::sm);
        // A row shorter than the least row height sits in its middle, not at its top.
        layout->addWidget(row, 0, Qt::AlignVCenter);
        holder->setMinimumHeight(Metrics::rowMinHeight);
    }
    rows_->addWidget(holder);
    return holder;
}

void BoxedList::clearRows() {
    // Takes items until takeAt returns null, which removes rows and separators alike. The widgets
    // are deleted later through the event loop, and each layout item is deleted here.
    while (auto* item = rows_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
}

// The layout alternates rows and separators, so n rows make 2n−1 items. For example, 5 items give
// (5+1)/2 = 3 rows, and an empty list gives (0+1)/2 = 0.
int BoxedList::rowCount() const { return (rows_->count() + 1) / 2; }

void BoxedList::paintEvent(QPaintEvent*) {
    paintBox(this, Theme::instance()[Colour::surfaceRaised], Theme::instance()[Colour::border], Radius::lg);
}

SectionLabel::SectionLabel(const QString& text, QWidget* parent)
    : QWidget(parent),
      label_(plainLabel(text, TextStyle::captionStrong, Colour::textSecondary, this)),
      note_(plainLabel({}, TextStyle::caption, Colour::textSecondary, this)) {
    // The note at the right while both fit, else under the heading.
    auto* layout = new ControlRowLayout(this, Space::md, 2);
    layout->setContentsMargins(Space::xs, 0, Space::xs, 0);
    layout->addWidget(label_);
    layout->addWidget(note_);
    // The note stays hidden until setNote gives it text.
    note_->hide();
}

void SectionLabel::setNote(const QString& note) {
    note_->setText(note);
    // An empty note hides it, so the heading does not keep room for it.
    note_->setVisible(!note.isEmpty());
}

InlineAlert::InlineAlert(QWidget* parent)
    : QWidget(parent),
      icon_(new SymbolView(QStringLiteral("info-circle"), 16, Colour::toneNeutral, this)),
      title_(wrappingLabel({}, TextStyle::captionStrong, Colour::textPrimary, this)),
      text_(wrappingLabel({}, TextStyle::caption, Colour::textPrimary, this)),
      button_(makeButton({}, ButtonKind::secondary, {}, ButtonSize::small, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(Space::sm);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(title_);
    texts->addWidget(text_);
    layout->addLayout(texts, 1);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    // The title and the button stay hidden until set() and setAction() give them text. A click
    // with no action stored does nothing.
    title_->hide();
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        if (action_) action_();
    });
}

void InlineAlert::set(Tone tone, const QString& text, const QString& title) {
    tone_ = tone;
    // Neutral and warn use their own symbols; every other tone takes toneSymbol's.
    const QString symbol = tone == Tone::neutral ? QStringLiteral("info-circle")
                           : tone == Tone::warn  ? QStringLiteral("exclamationmark.triangle")
                                                 : toneSymbol(tone);
    icon_->setSymbol(symbol);
    icon_->setColour(toneColour(tone));
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    text_->setText(text);
    text_->setVisible(!text.isEmpty());
    // With a title, the spoken name joins both. For example, "Disk full" and "Free some space"
    // become "Disk full. Free some space".
    setAccessibleName(title.isEmpty() ? text : title + QStringLiteral(". ") + text);
    update();
}

void InlineAlert::setAction(const QString& title, std::function<void()> action) {
    action_ = std::move(action);
    button_->setText(title);
    button_->setAccessibleName(title);
    button_->setVisible(!title.isEmpty());
}

QString InlineAlert::text() const { return text_->text(); }

void InlineAlert::paintEvent(QPaintEvent*) {
    // Reads the tone's colour again on each paint, so the icon follows what toneColour returns now
    // rather than its value at the last set().
    icon_->setColour(toneColour(tone_));
    paintBox(this, toneSubtle(tone_), QColor(0, 0, 0, 0), Radius::md);
}

namespace {

class ToneDot : public QWidget {
public:
    // A 10 × 10 widget whose dot is centred at (5, 5). MetricTile sets its tone directly.
    explicit ToneDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
    Tone tone = Tone::ok;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintDot(p, QPointF(5, 5), tone);
    }
};

}  // namespace

MetricTile::MetricTile(const QString& caption, QWidget* parent)
    : QWidget(parent),
      caption_(plainLabel(caption, TextStyle::caption, Colour::textSecondary, this)),
      dot_(new ToneDot(this)),
      help_(new SymbolView(QStringLiteral("info-circle"), 12, Colour::textSecondary, this)),
      value_(plainLabel({}, TextStyle::title, Colour::textPrimary, this)),
      unit_(plainLabel({}, TextStyle::caption, Colour::textSecondary, this)) {
    value_->setFont(numberFont(TextStyle::title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    top->addWidget(dot_);
    top->addWidget(caption_);
    top->addWidget(help_);
    top->addStretch(1);
    auto* figure = new QHBoxLayout;
    figure->setSpacing(3);
    // Baseline alignment lets the large value and the small unit share one text baseline.
    figure->addWidget(value_, 0, Qt::AlignBaseline);
    figure->addWidget(unit_, 0, Qt::AlignBaseline);
    figure->addStretch(1);
    layout->addLayout(top);
    layout->addLayout(figure);
    // The dot and the help mark stay hidden until set() and setHelp() call for them.
    dot_->hide();
    help_->hide();
    setAccessibleName(caption);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MetricTile::set(const QString& value, const QString& unit, Tone tone) {
    value_->setText(value);
    unit_->setText(unit);
    unit_->setVisible(!unit.isEmpty());
    // dot_ is always the ToneDot made in the constructor, which is what makes this cast hold.
    static_cast<ToneDot*>(dot_)->tone = tone;
    // Only warn and bad show a dot; ok and the other tones hide it.
    dot_->setVisible(tone == Tone::warn || tone == Tone::bad);
    dot_->update();
    // Screen readers get the value with its unit, for example "42 ms", or the value alone when
    // there is no unit.
    setAccessibleDescription(unit.isEmpty() ? value : value + QLatin1Char(' ') + unit);
}

void MetricTile::setHelp(const QString& help) {
    help_->setVisible(!help.isEmpty());
    // The tool tip goes on the caption as well as the mark, so hovering either explains the
    // figure.
    help_->setToolTip(help);
    caption_->setToolTip(help);
}

QString MetricTile::value() const { return value_->text(); }

void MetricTile::paintEvent(QPaintEvent*) {
    paintBox(this, Theme::instance()[Colour::surfaceRaised], Theme::instance()[Colour::border], Radius::md);
}

TransferProgress::TransferProgress(QWidget* parent)
    : QWidget(parent),
      caption_(plainLabel({}, TextStyle::caption, Colour::textSecondary, this)),
      percent_(plainLabel({}, TextStyle::caption, Colour::textSecondary, this)) {
    caption_->setFont(numberFont(TextStyle::caption));
    // Every glide step repaints the bar.
    connect(&fraction_, &Tween::moved, this, qOverload<>(&QWidget::update));
    percent_->setFont(numberFont(TextStyle::caption));
    auto* layout = new QVBoxLayout(this);
    // The top margin is the 4 px bar painted at the top plus a 6 px gap above the caption row.
    layout->setContentsMargins(0, 4 + 6, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(caption_);
    row->addStretch(1);
    row->addWidget(percent_);
    layout->addLayout(row);
}

void TransferProgress::set(std::uint64_t done, std::uint64_t total, const QString& caption) {
    // A zero total gives 0 instead of dividing by zero, and the fraction is capped at 1 when done
    // exceeds total. For example, done 3 of total 4 gives 0.75.
    const double fraction = total ? std::min(1.0, double(done) / double(total)) : 0.0;
    // A new transfer starts from empty rather than running the bar backwards.
    if (fraction < fraction_.target()) fraction_.jumpTo(fraction);
    else fraction_.moveTo(fraction);
    caption_->setText(caption);
    // The percentage shows the new fraction at once while the bar is still gliding to it.
    percent_->setText(QString::fromStdString(L::percent(fraction * 100.0, 0)));
    setAccessibleName(caption);
    update();
}

QString TransferProgress::caption() const { return caption_->text(); }

void TransferProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), 4);
    p.setBrush(Theme::instance()[Colour::surfaceSunken]);
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(Theme::instance()[Colour::accent]);
    // The fill width is the tween's current value times the width. For example, 0.5 on a 200 px
    // widget fills 100 px.
    p.drawRoundedRect(QRectF(0, 0, width() * fraction_.value(), 4), 2, 2);
}

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& text, const QString& actionTitle,
                       std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->setSpacing(Space::sm);
    auto* circle = new SymbolView(symbol, 28, Colour::textSecondary, this);
    auto* circleHolder = new QWidget(this);
    // The 28 px symbol with 14 px margins fills the 56 px holder exactly (14 + 28 + 14), which
    // centres it in the circle.
    circleHolder->setFixedSize(56, 56);
    auto* ch = new QVBoxLayout(circleHolder);
    ch->setContentsMargins(14, 14, 14, 14);
    ch->addWidget(circle);
    // The object name lets paintEvent find the holder and paint the circle behind it.
    circleHolder->setObjectName(QStringLiteral("emptyCircle"));
    layout->addWidget(circleHolder, 0, Qt::AlignHCenter);
    auto* titleLabel = wrappingLabel(title, TextStyle::title, Colour::textPrimary, this);
    titleLabel->setAlignment(Qt::AlignHCenter);
    auto* textLabel = wrappingLabel(text, TextStyle::body, Colour::textSecondary, this);
    textLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(titleLabel);
    layout->addWidget(textLabel);
    // Without an action title no button is made and button_ stays nullptr. The lambda copies
    // `action`, so a null action makes a click do nothing.
    if (!actionTitle.isEmpty()) {
        button_ = makeButton(actionTitle, ButtonKind::primary, {}, ButtonSize::regular, this);
        connect(button_, &QPushButton::clicked, this, [action] {
            if (action) action();
        });
        layout->addSpacing(Space::sm);
        layout->addWidget(button_, 0, Qt::AlignHCenter);
    }
}

void EmptyState::paintEvent(QPaintEvent*) {
    paintBox(this, Theme::instance()[Colour::surfaceRaised], Theme::instance()[Colour::border], Radius::lg);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::instance()[Colour::controlFill]);
    // The holder is a direct child, so its geometry is already in this widget's coordinates. The
    // widget paints before its children, so the circle lies under the symbol.
    if (auto* c = findChild<QWidget*>(QStringLiteral("emptyCircle"))) p.drawEllipse(QRectF(c->geometry()));
}

CheckRow::CheckRow(QWidget* parent)
    : QWidget(parent),
      mark_(new SymbolView(QStringLiteral("circle-dashed"), 16, Colour::textSecondary, this)),
      title_(wrappingLabel({}, TextStyle::body, Colour::textPrimary, this)),
      detail_(wrappingLabel({}, TextStyle::caption, Colour::textSecondary, this)),
      explanation_(wrappingLabel({}, TextStyle::caption, Colour::textSecondary, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::md);
    layout->addWidget(mark_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    // Title and detail share the line evenly; either wraps in its half when it must.
    top->addWidget(title_, 1, Qt::AlignTop);
    top->addSpacing(Space::md);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detail_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    top->addWidget(detail_, 1);
    texts->addLayout(top);
    texts->addWidget(explanation_);
    layout->addLayout(texts, 1);
    explanation_->hide();
    mark_->setFadeLength(150);
}

void CheckRow::set(Mark mark, const QString& title, const QString& detail, const QString& explanation) {
    switch (mark) {
    // Pending takes its colour straight from the theme; the other marks take it from their tone.
    case Mark::pending: mark_->setSymbol(QStringLiteral("circle-dashed")); mark_->setColour(Theme::instance()[Colour::toneOff]); break;
    case Mark::running: mark_->setSymbol(QStringLiteral("loader-2")); mark_->setColour(toneColour(Tone::neutral)); break;
    case Mark::ok: mark_->setSymbol(QStringLiteral("checkmark.circle.fill")); mark_->setColour(toneColour(Tone::ok)); break;
    case Mark::failed: mark_->setSymbol(QStringLiteral("xmark.octagon.fill")); mark_->setColour(toneColour(Tone::bad)); break;
    }
    // The mark spins only while the check is running.
    mark_->setSpinning(mark == Mark::running);
    title_->setText(title);
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());  // an empty one would take the title's room
    explanation_->setText(explanation);
    explanation_->setVisible(!explanation.isEmpty());
    // The title is spoken as the name and the detail as the description.
    setAccessibleName(title);
    setAccessibleDescription(detail);
}

}  // namespace tessavane::ui
