/*
 * Builds the settings pane for the link to the PC: address and node name fields, the paired peer,
 * the shared key with reveal, copy and generate buttons, and a collapsed advanced list for
 * bitrate, expected loss and send rate. Each control writes into the AppModel through a setter
 * only when the person edits, picks or clicks; building the pane writes nothing. One refresh
 * lambda reads the model's config back into every control, runs once at the end and again on each
 * of the model's changed signals through follow. Text fields that hold focus are skipped so a
 * refresh cannot overwrite what is being typed.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/cli/cli.h"
#include "pairing/pairing.h"
#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/design/metrics.h"
#include "ui/design/typography.h"
#include "ui/settings/flow_layout.h"
#include "ui/settings/panes.h"
#include "ui/settings/pane_parts.h"
#include "ui/settings/send_rates.h"

namespace tessavane::ui {
namespace {

// The loss stepper shows its value as a percentage in the person's language.
class PercentBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // The shown text comes from L::percent rather than a fixed suffix, so valueFromText below
    // cannot rely on one layout of the number and sign.
    QString textFromValue(int value) const override { return qs(L::percent(value, 0)); }
    // Keeps only the digit characters and reads them as one number, so "25 %" and "%25" both give
    // 25; text with no digits gives toInt of an empty string, which is 0. A minus sign is dropped,
    // so a negative value is never parsed.
    int valueFromText(const QString& text) const override {
        QString digits;
        for (QChar c : text)
            if (c.isDigit()) digits += c;
        return digits.toInt();
    }
    // Every edit is accepted as typed; the value is then read by valueFromText, whatever the
    // localized text looks like.
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
};

// A minimum width of 220 keeps empty fields, and those without a placeholder, from shrinking to a
// sliver.
QLineEdit* field(const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(220);
    return edit;
}

// A row with the label above a full-width control.
QWidget* stackedRow(const QString& label, QWidget* control, const QString& hint, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    auto* text = plainLabel(label, TextStyle::captionStrong, Colour::textSecondary, row);
    // The buddy lets the label's mnemonic move focus to the control it sits above.
    text->setBuddy(control);
    column->addWidget(text);
    column->addWidget(control);
    // The caption line is added only for a non-empty hint, so the node name row has the label and
    // field alone.
    if (!hint.isEmpty()) column->addWidget(wrappingLabel(hint, TextStyle::caption, Colour::textSecondary, row));
    // The label is a separate widget, so its text is also given to the control as its accessible
    // name.
    control->setAccessibleName(label);
    return row;
}

}  // namespace

// Returns a new widget under `parent`. The lambdas below hold `model` by reference, so the model
// must outlive the pane.
QWidget* connectionPane(AppModel& model, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = paneColumn(pane);
    column->addWidget(new PaneHeader(QStringLiteral("network"), qs(L::t("settings.pane.link")), nullptr, pane));
    column->addSpacing(Space::md);
    column->addWidget(restartBanner(model, pane));

    // The PC.
    auto* pc = addSection(column, qs(L::t("link.section.pc")), pane);
    // The placeholder shows the host and port form; the hint under the field comes from
    // link.defaultPort.
    auto* address = field(QStringLiteral("192.168.1.10:47702"), pane);
    address->setObjectName(QStringLiteral("address"));
    pc->addRow(stackedRow(qs(L::t("link.address")), address, qs(L::t("link.defaultPort")), pane));
    auto* nodeName = field({}, pane);
    nodeName->setObjectName(QStringLiteral("nodeName"));
    pc->addRow(stackedRow(qs(L::t("link.macName")), nodeName, {}, pane));
    auto* peer = plainLabel({}, TextStyle::body, Colour::textSecondary, pane);
    pc->addRow(controlRow(qs(L::t("link.pairedWith")), peer, pane));
    auto* pairAgain = makeButton(qs(L::t("link.pairAgain")), ButtonKind::secondary, QStringLiteral("link.badge.plus"), ButtonSize::regular, pane);
    auto* check = makeButton(qs(L::t("action.checkLink")), ButtonKind::secondary, {}, ButtonSize::regular, pane);
    auto* buttons = new QWidget(pane);
    auto* buttonRow = new FlowLayout(buttons, Space::sm);
    buttonRow->addWidget(pairAgain);
    buttonRow->addWidget(check);
    pc->addRow(buttons);
    // textEdited fires only on edits by the person, not on setText, so refresh writing the field
    // does not echo back into the model.
    QObject::connect(address, &QLineEdit::textEdited, pane, [&model](const QString& t) { model.setTarget(t.toStdString()); });
    QObject::connect(nodeName, &QLineEdit::textEdited, pane, [&model](const QString& t) { model.setNodeName(t.toStdString()); });
    QObject::connect(pairAgain, &QPushButton::clicked, pane, [&model] { model.open("pairing"); });
    // Starts the check first, then opens the same pairing view as Pair again.
    QObject::connect(check, &QPushButton::clicked, pane, [&model] {
        model.runLinkCheck();
        model.open("pairing");
    });

    // The key.
    auto* keySection = addSection(column, qs(L::t("link.section.key")), pane, qs(L::t("link.key.footer")));
    auto* key = field({}, pane);
    key->setObjectName(QStringLiteral("key"));
    // A fixed-width font gives every character of the key the same width.
    key->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* reveal = makeButton(qs(L::t("key.reveal")), ButtonKind::secondary, QStringLiteral("eye"), ButtonSize::small, pane);
    // The checked state is set by refresh from model.revealPSK; a click flips the model's flag
    // instead of reading isChecked, so the button and the echo mode stay tied to the model.
    reveal->setCheckable(true);
    auto* copy = makeButton(qs(L::t("key.copy")), ButtonKind::secondary, QStringLiteral("copy"), ButtonSize::small, pane);
    auto* generate = makeButton(qs(L::t("key.generate")), ButtonKind::secondary, QStringLiteral("key"), ButtonSize::small, pane);
    reveal->setObjectName(QStringLiteral("reveal"));
    copy->setObjectName(QStringLiteral("copy"));
    generate->setObjectName(QStringLiteral("generate"));
    auto* keyBox = new QWidget(pane);
    auto* keyColumn = new QVBoxLayout(keyBox);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(Space::sm);
    keyColumn->addWidget(key);
    auto* keyButtons = new FlowLayout(nullptr, Space::xs);
    keyButtons->addWidget(reveal);
    keyButtons->addWidget(copy);
    keyButtons->addWidget(generate);
    keyColumn->addLayout(keyButtons);
    // No label sits beside the key field, so it takes the section title as its accessible name.
    key->setAccessibleName(qs(L::t("link.section.key")));
    keySection->addRow(keyBox);
    auto* fingerprint = plainLabel({}, TextStyle::body, Colour::textSecondary, pane);
    fingerprint->setObjectName(QStringLiteral("fingerprint"));
    fingerprint->setFont(numberFont(TextStyle::body));
    keySection->addRow(controlRow(qs(L::t("link.fingerprint")), fingerprint, pane));
    QObject::connect(key, &QLineEdit::textEdited, pane, [&model](const QString& t) { model.setPsk(t.toStdString()); });
    QObject::connect(reveal, &QPushButton::clicked, pane, [&model] { model.setRevealPSK(!model.revealPSK()); });
    QObject::connect(copy, &QPushButton::clicked, pane, [&model] {
        // The copy reads the key from the model's config, not from the field, so the full key is
        // copied even while the field masks it.
        auto* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(qs(model.config().psk));
    });
    // The new key goes only to the model; refresh then writes it into the field, which has no
    // focus check.
    QObject::connect(generate, &QPushButton::clicked, pane, [&model] { model.setPsk(KeyFactory::newBase64Key()); });

    // Advanced.
    auto* disclosure = makeButton(qs(L::t("link.advanced")), ButtonKind::flat, QStringLiteral("chevron-right"), ButtonSize::regular, pane);
    // The disclosure starts unchecked and the list starts hidden, and toggled keeps them in step
    // from then on.
    disclosure->setCheckable(true);
    disclosure->setObjectName(QStringLiteral("advanced"));
    column->addSpacing(Space::lg);
    column->addWidget(disclosure, 0, Qt::AlignLeft);
    auto* advanced = new BoxedList(pane);
    column->addSpacing(Space::sm);
    column->addWidget(advanced);
    advanced->setVisible(false);
    QObject::connect(disclosure, &QPushButton::toggled, advanced, &QWidget::setVisible);

    auto* bitrate = new QComboBox(pane);
    bitrate->setObjectName(QStringLiteral("bitrate"));
    // Each item carries its rate as data; refresh finds the item by int(cfg.bitrate). A rate not
    // in this list gives findData -1, and setCurrentIndex(-1) leaves the box with no selection.
    for (int rate : {16000, 24000, 32000, 48000, 64000}) bitrate->addItem(qs(L::kilobits(rate)), rate);
    advanced->addRow(controlRow(qs(L::t("link.bitrate")), bitrate, pane));
    // activated fires only on a pick by the person, not on setCurrentIndex, so refresh does not
    // write the bitrate back.
    QObject::connect(bitrate, &QComboBox::activated, pane, [&model, bitrate](int i) { model.setBitrate(bitrate->itemData(i).toInt()); });

    auto* loss = new PercentBox(pane);
    loss->setObjectName(QStringLiteral("loss"));
    // 0 to 50 in steps of 5: an arrow step up from 10 gives 15.
    loss->setRange(0, 50);
    loss->setSingleStep(5);
    loss->setMinimumWidth(90);
    auto* lossRow = new QWidget(pane);
    auto* lossColumn = new QVBoxLayout(lossRow);
    lossColumn->setContentsMargins(0, 0, 0, 0);
    lossColumn->setSpacing(Space::xs);
    lossColumn->addWidget(controlRow(qs(L::t("link.expectedLoss")), loss, lossRow));
    lossColumn->addWidget(wrappingLabel(qs(L::t("link.expectedLoss.help")), TextStyle::caption, Colour::textSecondary, lossRow));
    advanced->addRow(lossRow);
    // valueChanged also fires on programmatic setValue; refresh blocks it, and the comparison
    // keeps an unchanged value from calling the setter.
    QObject::connect(loss, &QSpinBox::valueChanged, pane, [&model](int v) {
        if (v != model.config().expectedLossPercent) model.setExpectedLossPercent(v);
    });

    auto* sendRate = new QComboBox(pane);
    sendRate->setObjectName(QStringLiteral("sendRate"));
    auto* rateRow = new QWidget(pane);
    auto* rateColumn = new QVBoxLayout(rateRow);
    rateColumn->setContentsMargins(0, 0, 0, 0);
    rateColumn->setSpacing(Space::xs);
    rateColumn->addWidget(controlRow(qs(L::t("link.sendRate")), sendRate, rateRow));
    rateColumn->addWidget(wrappingLabel(qs(L::t("link.sendRate.help")), TextStyle::caption, Colour::textSecondary, rateRow));
    advanced->addRow(rateRow);
    QObject::connect(sendRate, &QComboBox::activated, pane, [&model, sendRate](int i) {
        const qlonglong rate = sendRate->itemData(i).toLongLong();
        // The first item carries 0 and means unlimited, so it becomes nullopt; any positive rate
        // is passed as is.
        model.setSendRate(rate > 0 ? std::optional<std::int64_t>(rate) : std::nullopt);
    });
    column->addStretch(1);

    auto refresh = [&model, address, nodeName, peer, key, reveal, fingerprint, bitrate, loss, sendRate] {
        const auto& cfg = model.config();
        // Skipped while focused, and set only when different, so the cursor and selection are not
        // reset on unrelated model changes.
        if (!address->hasFocus() && address->text() != qs(cfg.target)) address->setText(qs(cfg.target));
        if (!nodeName->hasFocus() && nodeName->text() != qs(cfg.name)) nodeName->setText(qs(cfg.name));
        peer->setText(qs(model.peerLabel()));
        if (key->text() != qs(cfg.psk)) key->setText(qs(cfg.psk));
        // Password mode masks the characters; the mode follows the model's reveal flag on every
        // refresh.
        key->setEchoMode(model.revealPSK() ? QLineEdit::Normal : QLineEdit::Password);
        reveal->setChecked(model.revealPSK());
        // When no fingerprint can be made from the key, the unit.none text is shown.
        const auto print = Pairing::fingerprint(cfg.psk);
        fingerprint->setText(print ? qs(*print) : qs(L::t("unit.none")));
        bitrate->setCurrentIndex(bitrate->findData(int(cfg.bitrate)));
        if (!loss->hasFocus()) {
            // The blocker silences valueChanged for the setValue below, so refresh never calls
            // setExpectedLossPercent.
            const QSignalBlocker quiet(loss);
            loss->setValue(int(cfg.expectedLossPercent));
        }
        const auto rates = sendRateChoices(cfg.sendRate);
        // The list is rebuilt only when its length differs from the choices plus the leading
        // unlimited item; with 4 choices the box holds 5 items.
        if (sendRate->count() != int(rates.size()) + 1) {
            sendRate->clear();
            sendRate->addItem(qs(L::t("link.sendRate.unlimited")), qlonglong(0));
            for (auto rate : rates) sendRate->addItem(qs(sendRateText(rate)), qlonglong(rate));
        }
        // value_or(0) maps an unset rate to the unlimited item; when no item matches, findData
        // gives -1 and max turns it into 0, the unlimited item.
        sendRate->setCurrentIndex(std::max(0, sendRate->findData(qlonglong(cfg.sendRate.value_or(0)))));
    };
    follow(pane, model.changed(), refresh);
    // Fills every control from the current config before any change arrives.
    refresh();
    return pane;
}

}  // namespace tessavane::ui
