/*
 * Builds the diagnostics settings pane: a microphone probe button over a read-only output box, the
 * config and log paths with buttons to reveal the log and copy a report, and an inline notice with
 * a dismiss action. The buttons only call AppModel methods; their results come back through the
 * model. A refresh lambda reads the probe output, whether a probe is running and the notice text
 * into the widgets, runs once, and again on each of the model's changed signals.
 */
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/runtime/bridge_runtime.h"
#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/plain_tip.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/design/metrics.h"
#include "ui/settings/pane_parts.h"
#include "ui/settings/panes.h"

namespace tessavane::ui {
namespace {

// A file row: the label, then the path on its own line (paths are long), and an optional button.
QWidget* pathRow(const QString& label, const QString& path, QPushButton* button, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::md);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(label, TextStyle::body, Colour::textPrimary, row));
    // A read-only field: a long path scrolls and can be copied instead of being cut.
    auto* value = new QLineEdit(path, row);
    value->setReadOnly(true);
    value->setFont(fontFor(TextStyle::caption));
    value->setToolTip(plainTip(path));
    value->setAccessibleName(label);
    texts->addWidget(value);
    // The text column takes stretch 1, so the button keeps its own size and the path field gets
    // the rest of the width.
    layout->addLayout(texts, 1);
    // The button is optional; the config row passes nullptr and has none.
    if (button) layout->addWidget(button, 0, Qt::AlignVCenter);
    // The row's accessible name joins the label and the path with a colon, so both are read
    // together.
    row->setAccessibleName(label + QStringLiteral(": ") + path);
    return row;
}

}  // namespace

// The lambdas hold `model` by reference, so the model must outlive the returned pane.
QWidget* diagnosticsPane(AppModel& model, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = paneColumn(pane);
    column->addWidget(new PaneHeader(QStringLiteral("stethoscope"), qs(L::t("settings.pane.diagnostics")), nullptr, pane));

    auto* checks = addSection(column, qs(L::t("diag.section.checks")), pane);
    auto* probe = makeButton(qs(L::t("diag.checkMicrophone")), ButtonKind::secondary,
                             QStringLiteral("waveform.badge.magnifyingglass"), ButtonSize::regular, pane);
    probe->setObjectName(QStringLiteral("probe"));
    auto* output = new QPlainTextEdit(pane);
    output->setReadOnly(true);
    output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A minimum height keeps the output box from collapsing to a single line.
    output->setMinimumHeight(90);
    output->setAccessibleName(qs(L::t("diag.checkMicrophone")));
    auto* probeBox = new QWidget(pane);
    auto* probeColumn = new QVBoxLayout(probeBox);
    probeColumn->setContentsMargins(0, 0, 0, 0);
    probeColumn->setSpacing(Space::sm);
    probeColumn->addWidget(probe, 0, Qt::AlignLeft);
    probeColumn->addWidget(output);
    checks->addRow(probeBox);
    // The probe runs in the model; refresh disables the button while probeRunning is true, so no
    // second probe can be started from here until it ends.
    QObject::connect(probe, &QPushButton::clicked, pane, [&model] { model.runProbe(); });

    auto* files = addSection(column, qs(L::t("diag.section.files")), pane);
    // The runtime may be absent; the config row then shows an empty path.
    const auto runtime = model.runtime();
    const QString configPath = runtime ? QString::fromStdString(runtime->configPath().string()) : QString();
    files->addRow(pathRow(qs(L::t("diag.config")), configPath, nullptr, pane));
    auto* reveal = makeButton(qs(L::t("diag.reveal")), ButtonKind::secondary, QStringLiteral("folder"), ButtonSize::small, pane);
    files->addRow(pathRow(qs(L::t("diag.log")), QString::fromStdString(model.logFile().string()), reveal, pane));
    QObject::connect(reveal, &QPushButton::clicked, pane, [&model] { model.revealLog(); });
    auto* copyReport = makeButton(qs(L::t("diag.copyReport")), ButtonKind::secondary, QStringLiteral("copy"), ButtonSize::regular, pane);
    // The same help text serves as the tooltip and as the caption under the button.
    copyReport->setToolTip(qs(L::t("diag.copyReport.help")));
    auto* reportRow = new QWidget(pane);
    auto* reportColumn = new QVBoxLayout(reportRow);
    reportColumn->setContentsMargins(0, 0, 0, 0);
    reportColumn->setSpacing(Space::xs);
    reportColumn->addWidget(copyReport, 0, Qt::AlignLeft);
    reportColumn->addWidget(wrappingLabel(qs(L::t("diag.copyReport.help")), TextStyle::caption, Colour::textSecondary, reportRow));
    files->addRow(reportRow);
    QObject::connect(copyReport, &QPushButton::clicked, pane, [&model] { model.copyReport(); });

    auto* notice = new InlineAlert(pane);
    // Got it clears the notice in the model; refresh then hides the alert.
    notice->setAction(qs(L::t("action.gotIt")), [&model] { model.setNoticeText(std::nullopt); });
    column->addSpacing(Space::lg);
    column->addWidget(notice);
    column->addStretch(1);

    auto refresh = [&model, output, probe, notice] {
        const QString text = qs(model.probeOutput());
        // The text is replaced only when it differs, so unrelated model changes do not reset the
        // box's scroll position.
        if (output->toPlainText() != text) output->setPlainText(text);
        // The box is hidden while the output is empty, so it appears only after a probe has
        // written something.
        output->setVisible(!text.isEmpty());
        probe->setEnabled(!model.probeRunning());
        notice->setVisible(model.noticeText().has_value());
        // The alert's text is set only when a notice exists; with none it stays hidden with its
        // old text.
        if (model.noticeText()) notice->set(Tone::neutral, qs(*model.noticeText()));
    };
    follow(pane, model.changed(), refresh);
    refresh();
    return pane;
}

}  // namespace tessavane::ui
