/*
 * Drives the pairing wizard: a rail of step marks beside a stack of pages. The pages cover
 * choosing a discovered host, typing its address and code, running the link check, the finished
 * state, and confirming a link offer that waits for an answer. The state lives in AppModel:
 * pairing() holds the exchange, its failure and any pending offer; discovery() holds the found
 * hosts; linkCheck() holds the check rows. The window follows their change signals and redraws
 * through refresh, refreshChoose, refreshConfirm and refreshCheck. build creates every page again
 * and setStep switches pages by index, while caretAfterFormat keeps the caret in place as the code
 * field is reformatted with dashes.
 */
#include "ui/pairing/pairing_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/pairing/pairing_exchange.h"
#include "discovery/discovered_host.h"
#include "core/discovery/receiver_discovery.h"
#include "shell/check/link_check.h"
#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/components/row_button.h"
#include "ui/components/symbol_view.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/settings/pane_parts.h"
#include "ui/settings/window_frame.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

namespace tessavane::ui {
namespace {

// A page's room on its left and right, for its content and its footer alike.
constexpr int pageSide = 32;

// The style sheet's min-height for a field `total` pixels high: its padding and border are outside that.
int fieldInside(int total) { return total - 2 * 4 - 2 * 1; }

// A step on the rail: a 24 circle (current, done or later) with the step's
// title, and the 2 px line down to the next step's circle 20 below.
class StepMark : public QWidget {
public:
    // circle is the mark's diameter and gap the connector's length. The last mark has no
    // connector, so its height is circle alone.
    static constexpr int circle = 24, gap = 20;
    StepMark(int number, const QString& title, bool last, QWidget* parent)
        : QWidget(parent), number_(number), title_(title), last_(last) {
        setFixedHeight(last ? circle : circle + gap);
        setAccessibleName(title);
    }
    // current is the zero-based index of the highlighted step. Marks before it draw as done, marks
    // after it as later.
    void set(int current) {
        current_ = current;
        update();
    }
    void setTitle(const QString& title) {
        if (title == title_) return;
        title_ = title;
        setAccessibleName(title);
        // The size hint depends on the title, so the layout is told to ask for it again.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        // The width is the circle, a 12 px gap, the title measured in the strong font and 4 px of
        // slack. Measuring in the strong font even when the step is not current keeps the width
        // from changing when it becomes current.
        return {circle + 12 + QFontMetrics(fontFor(TextStyle::strong)).horizontalAdvance(title_) + 4, last_ ? circle : circle + gap};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& t = Theme::instance();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Chosen here, not with setFont: a style sheet's polish can put a widget's font back.
        p.setFont(fontFor(number_ == current_ ? TextStyle::strong : TextStyle::body));
        // The 2 px connector is centred under the circle: it spans x 11 to 13 and runs from the
        // circle's bottom at 24 down the 20 px gap.
        if (!last_) p.fillRect(QRectF(StepMark::circle / 2.0 - 1, StepMark::circle, 2, gap), t[Colour::border]);
        const QRectF circle(0, 0, StepMark::circle, StepMark::circle);
        QColor ink = t[Colour::textSecondary];
        // There are three cases. Earlier steps get a tinted check, the current step a filled
        // accent circle with its number, and later steps an outlined ring with the number in
        // secondary ink.
        if (number_ < current_) {
            p.setPen(Qt::NoPen);
            p.setBrush(t[Colour::toneOkSubtle]);
            p.drawEllipse(circle);
            icons::paint(p, QStringLiteral("check"), circle.adjusted(5, 5, -5, -5), t[Colour::toneOk]);
            ink = t[Colour::textPrimary];
        } else if (number_ == current_) {
            p.setPen(Qt::NoPen);
            p.setBrush(t[Colour::accent]);
            p.drawEllipse(circle);
            p.setPen(t[Colour::textOnAccent]);
            // number_ is zero-based, so the first step reads 1.
            p.drawText(circle, Qt::AlignCenter, QString::number(number_ + 1));
            ink = t[Colour::textPrimary];
        } else {
            p.setPen(QPen(t[Colour::borderStrong], 1.5));
            p.setBrush(Qt::NoBrush);
            // The ring is inset by half the 1.5 px pen, so the stroke stays inside the 24 px box.
            p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
            p.setPen(t[Colour::textSecondary]);
            p.drawText(circle, Qt::AlignCenter, QString::number(number_ + 1));
        }
        p.setPen(ink);
        // x 36 is the 24 px circle plus the 12 px gap that sizeHint reserves.
        p.drawText(QRectF(36, 0, width() - 36, 24), Qt::AlignLeft | Qt::AlignVCenter, title_);
    }

private:
    int number_;
    int current_ = 0;
    QString title_;
    bool last_;
};

// The done step's 72 circle in the ok tone's light tint; the check sits in it.
class DoneBadge : public QWidget {
public:
    explicit DoneBadge(QWidget* parent) : QWidget(parent) { setFixedSize(72, 72); }

protected:
    // A radius of half the 72 px side rounds the box into a circle.
    void paintEvent(QPaintEvent*) override { paintBox(this, Theme::instance()[Colour::toneOkSubtle], Qt::transparent, 36); }
};

// A page's footer: its buttons under a hairline that parts them from the page.
class FooterBar : public QWidget {
public:
    explicit FooterBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("footer"));
        setFixedHeight(64);
    }

protected:
    // Only the top 1 px line is painted.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(0, 0, width(), 1, Theme::instance()[Colour::separator]); }
};

// The focused code field's halo: a 4 px band of the accent's light tint
// around the focus ring, painted on the field's parent (a field cannot paint
// outside itself).
class FocusHalo : public QObject {
public:
    // The halo is parented to the field, so it is deleted with it. The field must already have its
    // parent here, because that parent is the widget the halo paints on.
    explicit FocusHalo(QWidget* field) : QObject(field), field_(field) {
        field->installEventFilter(this);
        field->parentWidget()->installEventFilter(this);
    }

protected:
    // Events are only watched, never consumed, so both widgets still handle them normally.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == field_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
            field_->parentWidget()->update(band());
        // The halo is drawn when the parent gets a Paint event. The field, as a child, is painted
        // after its parent and covers the middle of the rounded rect, leaving the 4 px band
        // visible.
        if (watched == field_->parentWidget() && e->type() == QEvent::Paint && field_->hasFocus() && field_->isVisible()) {
            QPainter p(field_->parentWidget());
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::instance()[Colour::accentSubtle]);
            // Adding the band width to Radius::sm makes the band's corners concentric with corners
            // of radius Radius::sm.
            p.drawRoundedRect(QRectF(band()), Radius::sm + width, Radius::sm + width);
        }
        return false;
    }

private:
    static constexpr int width = 4;
    // geometry is in the parent's coordinates, the same ones the parent is painted in.
    QRect band() const { return field_->geometry().adjusted(-width, -width, width, width); }
    QWidget* field_;
};

// A found PC: its symbol, name, address and a chevron; the whole row picks it.
class HostRow : public RowButton {
public:
    HostRow(const DiscoveredHost& host, QWidget* parent) : RowButton(parent) {
        // A host whose address is not yet known shows the resolving text in its place, in the
        // caption and in the accessible name alike.
        const QString address = host.address.empty() ? qs(L::t("pair.choose.resolving")) : qs(host.address);
        setAccessibleName(qs(host.name) + QStringLiteral(", ") + address);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(Space::md, Space::sm, Space::md, Space::sm);
        row->setSpacing(Space::md);
        row->addWidget(new SymbolView(QStringLiteral("device-desktop"), 20, Colour::textSecondary, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(TextStyle::body, Colour::textPrimary, this);
        name->setText(qs(host.name));
        auto* where = new ElidedLabel(TextStyle::caption, Colour::textSecondary, this);
        where->setText(address);
        texts->addWidget(name);
        texts->addWidget(where);
        row->addLayout(texts, 1);
        row->addWidget(new SymbolView(QStringLiteral("chevron-right"), 16, Colour::textSecondary, this));
    }
};

}  // namespace

// Returns the caret index in formatted that has the same number of code characters before it as
// typed has, skipping dashes. Example: with four code characters before the caret and formatted
// "ABCD-E", the loop returns 4, just before the dash. With five, it runs off the end and returns
// the length, 6.
int caretAfterFormat(const QString& typed, int caret, const QString& formatted) {
    // Count the code characters before the caret, then find the same count in the new text.
    const int kept = static_cast<int>(Pairing::normalizedCode(typed.left(caret).toStdString()).size());
    int seen = 0;
    for (int i = 0; i < formatted.size(); ++i) {
        if (seen == kept) return i;
        if (formatted[i] != QLatin1Char('-')) ++seen;
    }
    return static_cast<int>(formatted.size());
}

PairingWindow::PairingWindow(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), options_(options) {
    auto& flow = model.pairing();
    // A link waiting for an answer is what the window is opened for.
    if (flow.pending()) step_ = Step::confirm;
    // A failure left over from an earlier attempt is cleared on opening, unless an exchange is
    // still running and may yet report one.
    if (!flow.busy()) flow.clearFailure();
    // build ends with setStep(step_), so the confirm step chosen above is the one shown once build
    // runs.
    frameWindow(this, QStringLiteral("pairing"), QSize(Metrics::wizardWidth, Metrics::wizardHeight), model,
                [this] { build(); }, [this] { refresh(); });
    follow(this, model.linkCheck().changed(), [this] { refreshCheck(); });
    // An offer that arrives while another step is showing switches the window to confirm. Any
    // other change just redraws.
    follow(this, flow.changed(), [this] {
        if (model_.pairing().pending() && step_ != Step::confirm)
            setStep(Step::confirm);
        else
            refresh();
    });
    // Once paired, the wizard moves to the check step and starts the link check at once.
    follow(this, flow.paired(), [this] {
        setStep(Step::check);
        model_.runLinkCheck();
    });
}

void PairingWindow::closeEvent(QCloseEvent* event) {
    // Closing the window is as good as Cancel: a link is not left waiting behind
    // it, and a code exchange still running pairs nothing once it is gone.
    if ((step_ == Step::confirm && model_.pairing().pending()) || busy()) model_.pairing().cancel();
    QWidget::closeEvent(event);
}

// Builds one page inside pages_, so pages_ must exist before this is called. The page has a
// heading, an optional lead capped at 440 px wide, and a FooterBar at the bottom. The caller fills
// it through the two out-parameters: content receives the body's column and footer receives the
// empty bar.
QWidget* PairingWindow::page(const QString& title, const QString& lead, QVBoxLayout** content, QWidget** footer) {
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* body = new QWidget(page);
    body->setObjectName(QStringLiteral("content"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(pageSide, 32, pageSide, Space::lg);
    bodyColumn->setSpacing(Space::sm);
    auto* heading = wrappingLabel(title, TextStyle::display, Colour::textPrimary, body);
    bodyColumn->addWidget(heading);
    if (!lead.isEmpty()) {
        auto* leadLabel = wrappingLabel(lead, TextStyle::body, Colour::textSecondary, body);
        leadLabel->setMaximumWidth(440);
        bodyColumn->addWidget(leadLabel);
    }
    bodyColumn->addSpacing(Space::md);
    column->addWidget(body, 1);
    auto* bar = new FooterBar(page);
    column->addWidget(bar);
    *content = bodyColumn;
    *footer = bar;
    return page;
}

void PairingWindow::build() {
    setWindowTitle(qs(L::t("window.pairing")));
    // Deleting the previous rail and stack lets build run again, reading every text anew from
    // L::t. stepMarks_ held the old rail's marks, which were deleted with it.
    delete rail_;
    delete pages_;
    stepMarks_.clear();
    // The static_cast requires the window's layout to be a QHBoxLayout. The rail and then the
    // stack are added to it.
    auto* layout = static_cast<QHBoxLayout*>(this->layout());

    // The rail.
    rail_ = new SidebarColumn(this);
    rail_->setFixedWidth(Metrics::railWidth);
    auto* railColumn = new QVBoxLayout(rail_);
    railColumn->setContentsMargins(Space::lg, Space::xl, Space::lg, Space::xl);
    railColumn->setSpacing(20);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(Space::md);
    auto* tile = new IconTile(QStringLiteral("waveform"), rail_);
    brand->addWidget(tile);
    brand->addWidget(plainLabel(QStringLiteral("Tessavane"), TextStyle::strong, Colour::textPrimary, rail_));
    brand->addStretch(1);
    railColumn->addLayout(brand);
    const QString steps[] = {qs(L::t("pair.step.choose")), qs(L::t("pair.step.code")), qs(L::t("pair.step.check")),
                             qs(L::t("pair.step.done"))};
    auto* marks = new QVBoxLayout;
    marks->setSpacing(0);
    // There are four marks, numbered 0 to 3 like the first four pages. The last one, done, draws
    // no connector.
    for (int i = 0; i < 4; ++i) {
        auto* mark = new StepMark(i, steps[i], i == 3, rail_);
        stepMarks_.push_back(mark);
        marks->addWidget(mark);
    }
    railColumn->addLayout(marks);
    railColumn->addStretch(1);
    auto* note = new QHBoxLayout;
    note->setSpacing(Space::sm);
    note->addWidget(new SymbolView(QStringLiteral("lock"), 14, Colour::textSecondary, rail_), 0, Qt::AlignTop);
    auto* noteText = wrappingLabel(qs(L::t("pair.rail.note")), TextStyle::caption, Colour::textSecondary, rail_);
    // A known width, so the label asks for the height it really needs.
    noteText->setFixedWidth(Metrics::railWidth - 2 * Space::lg - 14 - Space::sm);
    note->addWidget(noteText, 1);
    railColumn->addLayout(note);
    layout->addWidget(rail_);

    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_, 1);
    QVBoxLayout* content = nullptr;
    QWidget* footer = nullptr;
    // The footer's buttons line up with the content's edges above them.
    auto footerRow = [](QWidget* bar, QWidget* left, QWidget* right) {
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(pageSide, Space::md, pageSide, Space::lg);
        if (left) row->addWidget(left);
        row->addStretch(1);
        if (right) row->addWidget(right);
    };

    // choose
    auto* choose = page(qs(L::t("pair.choose.title")), qs(L::t("pair.choose.lead")), &content, &footer);
    auto* onNetwork = new QHBoxLayout;
    onNetwork->addWidget(plainLabel(qs(L::t("pair.choose.onNetwork")), TextStyle::captionStrong, Colour::textSecondary, choose));
    onNetwork->addStretch(1);
    searching_ = plainLabel(qs(L::t("pair.choose.searching")), TextStyle::caption, Colour::textSecondary, choose);
    onNetwork->addWidget(searching_);
    search_ = makeButton({}, ButtonKind::secondary, QStringLiteral("radar-2"), ButtonSize::small, choose);
    onNetwork->addWidget(search_);
    content->addLayout(onNetwork);
    hosts_ = new BoxedList(choose);
    content->addWidget(hosts_);
    noHosts_ = wrappingLabel(qs(L::t("pair.choose.none")), TextStyle::caption, Colour::textSecondary, choose);
    content->addWidget(noHosts_);
    auto* manual = makeButton(qs(L::t("pair.choose.manual")), ButtonKind::link, QStringLiteral("keyboard"), ButtonSize::regular, choose);
    content->addWidget(manual, 0, Qt::AlignLeft);
    content->addStretch(1);
    auto* cancel = makeButton(qs(L::t("pair.cancel")), ButtonKind::secondary, {}, ButtonSize::regular, choose);
    footerRow(footer, cancel, nullptr);
    // Cancel closes the window, and closeEvent then cancels any exchange still running.
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    pages_->addWidget(choose);
    // The same button starts or stops discovery. refresh then updates its text and the searching
    // label.
    connect(search_, &QPushButton::clicked, this, [this] {
        if (model_.discovery().searching()) model_.discovery().stop();
        else model_.discovery().start();
        refresh();
    });
    connect(manual, &QPushButton::clicked, this, [this] {
        // Typing the address by hand drops any found name, so the found label is hidden.
        foundName_.reset();
        setStep(Step::code);
    });

    // code
    auto* codePage = page(qs(L::t("pair.code.title")), qs(L::t("pair.code.lead")), &content, &footer);
    content->addWidget(plainLabel(qs(L::t("pair.code.address")), TextStyle::captionStrong, Colour::textSecondary, codePage));
    address_ = new QLineEdit(codePage);
    address_->setObjectName(QStringLiteral("address"));
    address_->setPlaceholderText(QStringLiteral("192.168.1.10"));
    // fieldInside(32) is 32 − 8 − 2 = 22, so padding and border bring the field to 32 px.
    address_->setStyleSheet(QStringLiteral("QLineEdit { min-height: %1px }").arg(fieldInside(32)));
    address_->setAccessibleName(qs(L::t("pair.code.address")));
    content->addWidget(address_);
    // Inside the field: the PC's symbol before the address, "found on your network" at its end.
    auto* addressInside = new QHBoxLayout(address_);
    addressInside->setContentsMargins(10, 0, 10, 0);
    addressInside->setSpacing(Space::sm);
    addressInside->addWidget(new SymbolView(QStringLiteral("device-desktop"), 16, Colour::textSecondary, address_));
    addressInside->addStretch(1);
    found_ = plainLabel({}, TextStyle::caption, Colour::textSecondary, address_);
    addressInside->addWidget(found_);
    content->addSpacing(Space::sm);
    content->addWidget(plainLabel(qs(L::t("pair.code.label")), TextStyle::captionStrong, Colour::textSecondary, codePage));
    code_ = new QLineEdit(codePage);
    code_->setObjectName(QStringLiteral("code"));
    code_->setFont(fontFor(TextStyle::code));
    // fieldInside(56) gives 46 px inside, for a 56 px field.
    code_->setStyleSheet(QStringLiteral("QLineEdit { min-height: %1px }").arg(fieldInside(56)));
    code_->setPlaceholderText(QStringLiteral("XXXX-XXXX-XXXX"));
    code_->setAccessibleName(qs(L::t("pair.code.label")));
    content->addWidget(code_);
    new FocusHalo(code_);  // after the layout made it a child of the page's content
    // The check sits inside the field at its end.
    auto* codeInside = new QHBoxLayout(code_);
    codeInside->setContentsMargins(0, 0, 14, 0);
    codeInside->addStretch(1);
    complete_ = new SymbolView(QStringLiteral("checkmark.circle.fill"), 20, Colour::toneOk, code_);
    complete_->setAccessibleName(qs(L::t("pair.code.complete")));
    codeInside->addWidget(complete_);
    // This leaves room on the right for the 20 px check and its 14 px margin, so typed text never
    // runs under it.
    code_->setTextMargins(0, 0, 20 + 14, 0);
    auto* hint = new QHBoxLayout;
    hint->setSpacing(Space::xs);
    hint->addWidget(new SymbolView(QStringLiteral("info-circle"), 14, Colour::textSecondary, codePage), 0, Qt::AlignTop);
    hint->addWidget(wrappingLabel(qs(L::t("pair.code.hint")), TextStyle::caption, Colour::textSecondary, codePage), 1);
    content->addLayout(hint);
    failureAlert_ = new InlineAlert(codePage);
    content->addWidget(failureAlert_);
    content->addStretch(1);
    auto* back = makeButton(qs(L::t("pair.back")), ButtonKind::secondary, QStringLiteral("arrow-left"), ButtonSize::regular, codePage);
    pair_ = makeButton(qs(L::t("pair.code.pair")), ButtonKind::primary, QStringLiteral("link"), ButtonSize::regular, codePage);
    pair_->setObjectName(QStringLiteral("pair"));
    footerRow(footer, back, pair_);
    pages_->addWidget(codePage);
    // Back returns to choose without clearing the typed address or code.
    connect(back, &QPushButton::clicked, this, [this] { setStep(Step::choose); });
    // textEdited fires only for user edits, so the setText inside codeEdited does not trigger it
    // again.
    connect(code_, &QLineEdit::textEdited, this, [this](const QString& t) { codeEdited(t); });
    connect(address_, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(pair_, &QPushButton::clicked, this, [this] { startPairing(); });
    // Enter pairs only under the same conditions that enable the Pair button.
    connect(code_, &QLineEdit::returnPressed, this, [this] {
        if (pair_->isEnabled()) startPairing();
    });

    // check
    auto* checkPage = page(qs(L::t("pair.check.title")), {}, &content, &footer);
    verdict_ = new InlineAlert(checkPage);
    content->addWidget(verdict_);
    checks_ = new BoxedList(checkPage);
    content->addWidget(checks_);
    content->addStretch(1);
    runAgain_ = makeButton(qs(L::t("pair.check.runAgain")), ButtonKind::secondary, QStringLiteral("refresh"), ButtonSize::regular, checkPage);
    auto* next = makeButton(qs(L::t("pair.check.next")), ButtonKind::primary, {}, ButtonSize::regular, checkPage);
    next->setObjectName(QStringLiteral("next"));
    footerRow(footer, runAgain_, next);
    pages_->addWidget(checkPage);
    // The model reruns the check, and refreshCheck redraws it through the linkCheck change signal
    // followed in the constructor.
    connect(runAgain_, &QPushButton::clicked, this, [this] { model_.runLinkCheck(); });
    connect(next, &QPushButton::clicked, this, [this] { setStep(Step::done); });

    // done
    auto* donePage = new QWidget(pages_);
    auto* donePageColumn = new QVBoxLayout(donePage);
    donePageColumn->setContentsMargins(0, 0, 0, 0);
    donePageColumn->setSpacing(0);
    auto* doneBody = new QWidget(donePage);
    doneBody->setObjectName(QStringLiteral("content"));
    donePageColumn->addWidget(doneBody, 1);
    auto* doneColumn = new QVBoxLayout(doneBody);
    doneColumn->setContentsMargins(pageSide, 48, pageSide, 0);
    doneColumn->setSpacing(Space::md);
    auto* badge = new DoneBadge(doneBody);
    auto* badgeLayout = new QVBoxLayout(badge);
    // 20 px margins on each side of the 72 px badge leave 32 px, the check symbol's size.
    badgeLayout->setContentsMargins(20, 20, 20, 20);
    badgeLayout->addWidget(new SymbolView(QStringLiteral("check"), 32, Colour::toneOk, badge));
    badge->setObjectName(QStringLiteral("doneBadge"));
    doneColumn->addWidget(badge, 0, Qt::AlignHCenter);
    donePeer_ = wrappingLabel({}, TextStyle::display, Colour::textPrimary, doneBody);
    donePeer_->setAlignment(Qt::AlignHCenter);
    doneColumn->addWidget(donePeer_);
    auto* doneHint = wrappingLabel(qs(L::t("pair.done.hint")), TextStyle::body, Colour::textSecondary, doneBody);
    doneHint->setAlignment(Qt::AlignHCenter);
    doneColumn->addWidget(doneHint);
    doneColumn->addStretch(1);
    auto* doneBar = new FooterBar(donePage);
    auto* finish = makeButton(qs(L::t("pair.done.finish")), ButtonKind::primary, {}, ButtonSize::regular, donePage);
    // The footer has only a right-hand button, and Finish closes the window.
    footerRow(doneBar, nullptr, finish);
    donePageColumn->addWidget(doneBar);
    pages_->addWidget(donePage);
    connect(finish, &QPushButton::clicked, this, [this] { close(); });

    // confirm
    auto* confirmPage = page(qs(L::t("pair.confirm.title")), qs(L::t("pair.confirm.lead")), &content, &footer);
    auto* facts = new BoxedList(confirmPage);
    confirmName_ = new ElidedLabel(TextStyle::body, Colour::textPrimary, confirmPage);
    confirmName_->setObjectName(QStringLiteral("confirmName"));
    confirmAddress_ = plainLabel({}, TextStyle::body, Colour::textPrimary, confirmPage);
    confirmAddress_->setObjectName(QStringLiteral("confirmAddress"));
    confirmPort_ = plainLabel({}, TextStyle::body, Colour::textPrimary, confirmPage);
    confirmPort_->setFont(numberFont(TextStyle::body));
    confirmFingerprint_ = plainLabel({}, TextStyle::body, Colour::textPrimary, confirmPage);
    confirmFingerprint_->setObjectName(QStringLiteral("confirmFingerprint"));
    confirmFingerprint_->setFont(numberFont(TextStyle::body));
    facts->addRow(controlRow(qs(L::t("pair.confirm.name")), confirmName_, facts));
    facts->addRow(controlRow(qs(L::t("pair.confirm.address")), confirmAddress_, facts));
    facts->addRow(controlRow(qs(L::t("pair.confirm.port")), confirmPort_, facts));
    facts->addRow(controlRow(qs(L::t("pair.confirm.fingerprint")), confirmFingerprint_, facts));
    content->addWidget(facts);
    auto* compare = new QHBoxLayout;
    compare->setSpacing(Space::xs);
    compare->addWidget(new SymbolView(QStringLiteral("info-circle"), 14, Colour::textSecondary, confirmPage), 0, Qt::AlignTop);
    compare->addWidget(wrappingLabel(qs(L::t("pair.confirm.compare")), TextStyle::caption, Colour::textSecondary, confirmPage), 1);
    content->addLayout(compare);
    replaceAlert_ = new InlineAlert(confirmPage);
    replaceAlert_->setObjectName(QStringLiteral("replaces"));
    content->addWidget(replaceAlert_);
    content->addStretch(1);
    auto* refuse = makeButton(qs(L::t("pair.cancel")), ButtonKind::secondary, {}, ButtonSize::regular, confirmPage);
    refuse->setObjectName(QStringLiteral("refuse"));
    confirm_ = makeButton(qs(L::t("pair.confirm.pair")), ButtonKind::primary, QStringLiteral("link"), ButtonSize::regular, confirmPage);
    confirm_->setObjectName(QStringLiteral("confirm"));
    footerRow(footer, refuse, confirm_);
    pages_->addWidget(confirmPage);
    connect(refuse, &QPushButton::clicked, this, [this] {
        // Refusing cancels the pending offer before the window closes.
        model_.pairing().cancel();
        close();
    });
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // Only what this step shows is applied; a newer link shows itself first.
        if (shownOffer_) model_.pairing().confirm(*shownOffer_);
    });

    // Shows the step kept in step_, so a rebuild returns to the same page, then fills the check
    // rows from the model.
    setStep(step_);
    refreshCheck();
}

void PairingWindow::setStep(Step step) {
    step_ = step;
    pages_->setCurrentIndex(static_cast<int>(step));
    // Confirming a link stands where typing the code would.
    const int onRail = step == Step::confirm ? static_cast<int>(Step::code) : static_cast<int>(step);
    // Every mark is told the current index, which decides whether it draws as done, current or
    // later.
    for (std::size_t i = 0; i < stepMarks_.size(); ++i) static_cast<StepMark*>(stepMarks_[i])->set(onRail);
    if (stepMarks_.size() > 1)
        static_cast<StepMark*>(stepMarks_[1])->setTitle(qs(L::t(step == Step::confirm ? "pair.step.confirm" : "pair.step.code")));
    refresh();
    // Focus goes to the address field when it is empty, otherwise straight to the code field.
    if (step == Step::code) (address_->text().isEmpty() ? address_ : code_)->setFocus();
}

bool PairingWindow::busy() const { return model_.pairing().busy(); }

void PairingWindow::refresh() {
    // The host list is updated only while its page shows. The confirm facts are kept current on
    // every step, because confirm_ applies shownOffer_.
    if (step_ == Step::choose) refreshChoose();
    refreshConfirm();
    const bool working = busy();
    const auto& failure = model_.pairing().failure();
    found_->setText(foundName_ ? qs(L::t("pair.code.found", *foundName_)) : QString());
    found_->setVisible(foundName_.has_value());
    // The address stays clear of the symbol before it and the found text after it.
    address_->setTextMargins(16 + Space::sm, 0, foundName_ ? found_->sizeHint().width() + Space::sm : 0, 0);
    const bool complete = Pairing::isCompleteCode(code_->text().toStdString());
    complete_->setVisible(complete);
    // Pairing needs a complete code, a non-blank address and no exchange running. For example, a
    // complete code with an address made only of spaces keeps the button disabled.
    pair_->setEnabled(complete && !address_->text().trimmed().isEmpty() && !working);
    pair_->setText(qs(working ? L::t("pair.code.pairing") : L::t("pair.code.pair")));
    setButtonBusy(pair_, working);
    address_->setReadOnly(working);
    // While an exchange runs, both fields are read-only, so they keep showing what was sent.
    code_->setReadOnly(working);
    failureAlert_->setVisible(failure.has_value());
    if (failure) failureAlert_->set(Tone::bad, qs(*failure));
    donePeer_->setText(doneText());
}

void PairingWindow::refreshConfirm() {
    const auto& offer = model_.pairing().pending();
    // shownOffer_ records the payload drawn below, or nothing when no offer is pending, which also
    // disables confirm_.
    shownOffer_ = offer ? std::optional(offer->payload) : std::nullopt;
    confirm_->setEnabled(offer.has_value());
    if (!offer) return;
    confirmName_->setText(qs(offer->payload.machineName));
    confirmAddress_->setText(qs(offer->payload.host));
    confirmPort_->setText(QString::number(offer->payload.port));
    confirmFingerprint_->setText(qs(offer->fingerprint));
    replaceAlert_->setVisible(offer->replaces.has_value());
    // An empty replaces value picks the text that speaks of a key only. A non-empty one is named
    // in the text.
    if (offer->replaces)
        replaceAlert_->set(Tone::warn,
                           qs(offer->replaces->empty() ? L::t("pair.confirm.replacesKey") : L::t("pair.confirm.replaces", *offer->replaces)),
                           qs(L::t("pair.confirm.replaces.title")));
}

// Lists the texts the confirm step shows, in order: name, address, port, fingerprint and the
// replace alert.
QStringList PairingWindow::confirmShown() const {
    QStringList shown{confirmName_->text(), confirmAddress_->text(), confirmPort_->text(), confirmFingerprint_->text()};
    // isVisibleTo(this) checks the alert against this window rather than the screen, so the answer
    // holds while the window itself is hidden. A hidden alert yields an empty string instead of
    // its old text.
    shown << (replaceAlert_->isVisibleTo(const_cast<PairingWindow*>(this)) ? replaceAlert_->text() : QString());
    return shown;
}

QString PairingWindow::doneText() const {
    const auto& peer = model_.config().peerName;
    // A missing or empty peer name falls back to the generic text.
    return qs(peer && !peer->empty() ? L::t("pair.done.peer", *peer) : L::t("pair.done.generic"));
}

QString PairingWindow::failureText() const {
    const auto& failure = model_.pairing().failure();
    return failure ? qs(*failure) : QString();
}

void PairingWindow::refreshChoose() {
    auto& discovery = model_.discovery();
    const bool on = discovery.searching();
    search_->setText(qs(on ? L::t("pair.choose.stop") : L::t("pair.choose.search")));
    search_->setAccessibleName(search_->text());
    searching_->setVisible(on);
    setButtonBusy(search_, on);
    QStringList shown;
    // Each host is keyed by id and address, so a host whose address resolves later also changes
    // the key list.
    for (const auto& h : discovery.hosts()) shown << qs(h.id + "|" + h.address);
    // Rows are rebuilt only when the key list differs from the one stored on hosts_, so unchanged
    // results keep their row widgets.
    if (hosts_->property("shown").toStringList() != shown) {
        hosts_->clearRows();
        for (const auto& h : discovery.hosts()) {
            auto* row = new HostRow(h, hosts_);
            // Without a known address, the host's name goes into the address field.
            const std::string where = h.address.empty() ? h.name : h.address;
            const std::string name = h.name;
            // where and name are captured as copies, independent of later changes to the discovery
            // list.
            connect(row, &RowButton::clicked, this, [this, where, name] {
                address_->setText(qs(where));
                foundName_ = name;
                setStep(Step::code);
            });
            hosts_->addRow(row, false);
        }
        hosts_->setProperty("shown", shown);
    }
    hosts_->setVisible(!discovery.hosts().empty());
    noHosts_->setVisible(discovery.hosts().empty());
}

void PairingWindow::refreshCheck() {
    auto& check = model_.linkCheck();
    const auto& rows = check.rows();
    // Rows are recreated when either the list's row count or the count stored with it differs from
    // the model's.
    if (checks_->rowCount() != int(rows.size()) || checks_->property("count").toInt() != int(rows.size())) {
        checks_->clearRows();
        for (std::size_t i = 0; i < rows.size(); ++i) checks_->addRow(new CheckRow(checks_));
        checks_->setProperty("count", int(rows.size()));
    }
    const auto rowWidgets = checks_->findChildren<CheckRow*>();
    // Widgets are matched to model rows by position. Bounding the loop by both sizes keeps a
    // mismatch from indexing past either list.
    for (std::size_t i = 0; i < rows.size() && i < std::size_t(rowWidgets.size()); ++i) {
        const auto& r = rows[i];
        CheckRow::Mark mark = CheckRow::Mark::pending;
        // Maps the model row's state onto the widget mark of the same name; the model's CheckRow
        // and the widget CheckRow are different types.
        switch (r.state) {
        case tessavane::CheckRow::State::pending: mark = CheckRow::Mark::pending; break;
        case tessavane::CheckRow::State::running: mark = CheckRow::Mark::running; break;
        case tessavane::CheckRow::State::ok: mark = CheckRow::Mark::ok; break;
        case tessavane::CheckRow::State::failed: mark = CheckRow::Mark::failed; break;
        }
        rowWidgets[int(i)]->set(mark, qs(r.title), qs(r.detail), r.explanation ? qs(*r.explanation) : QString());
    }
    // The verdict comes from the check and the current config. Without one, the alert is hidden.
    const auto status = check.verdictStatus(model_.config());
    verdict_->setVisible(status.has_value());
    if (status) verdict_->set(status->tone, qs(status->detail), qs(status->headline));
    // Run again stays disabled while a check is running.
    runAgain_->setEnabled(!check.running());
}

void PairingWindow::codeEdited(const QString& text) {
    const QString formatted = qs(Pairing::formatCode(text.toStdString()));
    // Only a change made by formatting moves the caret, and then to the same count of code
    // characters rather than its old index.
    if (formatted != text) {
        const int caret = caretAfterFormat(text, code_->cursorPosition(), formatted);
        code_->setText(formatted);
        code_->setCursorPosition(caret);
    }
    // Refresh runs even when nothing was reformatted, to update the check mark and the Pair
    // button.
    refresh();
}

void PairingWindow::startPairing() {
    // A second press while an exchange runs does nothing.
    if (busy()) return;
    // The address is trimmed, but the code is sent as the field shows it, dashes included.
    model_.pairing().fetch(address_->text().trimmed().toStdString(), options_.pairingPort, code_->text().toStdString());
}

}  // namespace tessavane::ui
