/*
 * Builds the compact cards a popover shows for each feature: the microphone meter with a mute
 * button, forwarded device lines, clipboard progress, and a file drop zone with progress. Each
 * builder creates a widget and a `refresh` lambda that reads the feature and updates the children.
 * `follow` ties that lambda to the feature's `changed` signal, and one direct call makes the card
 * correct before any signal arrives. `popoverCard` chooses the builder from the feature's dynamic
 * type and returns nullptr for any other feature. The lambdas hold the feature by reference, so
 * each feature must outlive its card.
 */
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "features/clipboard/feature/clipboard_feature.h"
#include "features/devices/feature/devices_feature.h"
#include "features/files/feature/files_feature.h"
#include "features/microphone/feature/microphone_feature.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/control_row_layout.h"
#include "ui/components/drop_zone.h"
#include "ui/components/elided_label.h"
#include "ui/components/level_meter.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/components/state_word.h"
#include "ui/components/symbol_view.h"
#include "ui/design/metrics.h"
#include "ui/features/feature_views.h"
#include "ui/features/feature_view_parts.h"

namespace tessavane::ui {
namespace {

QWidget* microphoneCard(MicrophoneFeature& mic, QWidget* parent) {
    auto* card = new QWidget(parent);
    // The button beside the meter while both fit (a larger font or a longer word puts it under).
    auto* row = new ControlRowLayout(card, Space::md, Space::sm);
    auto* meter = new LevelMeter(card);
    auto* mute = makeButton({}, ButtonKind::secondary, {}, ButtonSize::small, card);
    row->addWidget(meter);
    row->addWidget(mute);
    // The click only asks the feature to toggle; the button's own text and kind change later, when
    // `refresh` runs on the feature's change signal.
    QObject::connect(mute, &QPushButton::clicked, card, [&mic] { mic.toggleMute(); });
    auto refresh = [&mic, meter, mute] {
        // The meter gets the level derived from the peak plus the mute flag. Its caption is then
        // copied to the accessible name so screen readers hear the same wording.
        meter->setLevel(MicrophoneFeature::level(mic.peak()), mic.isMuted());
        meter->setAccessibleName(meter->caption());
        const bool muted = mic.isMuted();
        const QString title = qs(muted ? L::t("mic.action.unmute") : L::t("mic.action.mute"));
        // The current button text doubles as a record of the last mute state. The kind and icon
        // are reapplied only when the state flips, not on every level update.
        if (mute->text() != title) {
            mute->setText(title);
            mute->setAccessibleName(title);
            // Muted shows the primary kind with the slashed icon and an "unmute" label; unmuted
            // shows the secondary kind with the plain icon.
            setButtonKind(mute, muted ? ButtonKind::primary : ButtonKind::secondary,
                          muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"));
        }
    };
    follow(card, mic.changed(), refresh);
    refresh();
    return card;
}

QWidget* devicesCard(DevicesFeature& devices, QWidget* parent) {
    auto* card = new QWidget(parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto refresh = [&devices, card, column] {
        const auto& bridge = devices.bridge();
        const std::vector<DeviceBridge::DeviceStatus> none;
        // With no bridge the list is empty, so the card removes its lines and hides itself.
        const auto& list = bridge ? bridge->devices : none;
        // Rebuild only when the devices change; otherwise just the dots.
        QStringList ids;
        // Each device's key joins its number, product and transport. A change in any of them
        // rebuilds all the lines; other fields only update the existing lines.
        for (const auto& d : list) ids << QString::number(d.number) + qs(d.product) + qs(d.transport);
        if (card->property("ids").toStringList() != ids) {
            // `takeAt(0)` removes items one by one until it returns null. Both the widget and its
            // layout item are deleted, because taking an item out of the layout deletes neither.
            while (auto* item = column->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const auto& d : list) column->addWidget(new DeviceLine(d, card));
            card->setProperty("ids", ids);
        }
        // Lines and list entries are matched by position, which holds because the lines were built
        // from this same list in order. A device counts as live when its `idle` value is below
        // 0.5.
        for (int i = 0; i < column->count() && i < int(list.size()); ++i)
            if (auto* line = dynamic_cast<DeviceLine*>(column->itemAt(i)->widget())) line->setLive(list[i].idle < 0.5);
        card->setProperty("showsLines", !list.empty());
        // A card with no devices is hidden, so the popover shows no empty box.
        card->setVisible(!list.empty());
    };
    follow(card, devices.changed(), refresh);
    refresh();
    observeDevicesWhileShown(devices, card);
    return card;
}

QWidget* clipboardCard(ClipboardFeature& clipboard, QWidget* parent) {
    // The section shows and hides the card with the switch; the progress inside follows the transfer.
    auto* card = new QWidget(parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    // The clipboard card holds only the progress bar; its visibility and height follow whether a
    // transfer is in flight.
    auto* progress = new TransferProgress(card);
    column->addWidget(progress);
    auto refresh = [&clipboard, card, progress] {
        const auto& flight = clipboard.flight();
        progress->setVisible(flight.has_value());
        // With no transfer the card's maximum height is 0, so it takes no space in the popover's
        // layout even though the card itself stays visible.
        card->setMaximumHeight(flight ? QWIDGETSIZE_MAX : 0);
        if (flight) progress->set(flight->chunksDone, flight->chunkCount, progressCaption(*flight, true));
    };
    follow(card, clipboard.changed(), refresh);
    refresh();
    return card;
}

}  // namespace

// Shared with the settings pane, which passes a taller drop zone (56) than the popover (32).
QWidget* filesDropAndProgress(FilesFeature& files, int dropHeight, QWidget* parent) {
    auto* card = new QWidget(parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::sm);
    auto* drop = new DropZone(dropHeight, card);
    auto* progress = new TransferProgress(card);
    column->addWidget(drop);
    column->addWidget(progress);
    // The chosen path is handed to the feature as a std::string; the progress bar below appears
    // once the feature reports a transfer in flight.
    QObject::connect(drop, &DropZone::fileChosen, card, [&files](const QString& path) { files.send(path.toStdString()); });
    auto refresh = [&files, progress] {
        const auto& flight = files.flight();
        progress->setVisible(flight.has_value());
        // `progress->set` is only called while a transfer exists; otherwise the bar is just hidden
        // and keeps its last values.
        if (flight) progress->set(flight->chunksDone, flight->chunkCount, progressCaption(*flight, false));
    };
    follow(card, files.changed(), refresh);
    refresh();
    return card;
}

// Each feature type is tried in turn with dynamic_cast; a feature that matches none of them gets
// no card.
QWidget* popoverCard(Feature& feature, QWidget* parent) {
    if (auto* mic = dynamic_cast<MicrophoneFeature*>(&feature)) return microphoneCard(*mic, parent);
    if (auto* devices = dynamic_cast<DevicesFeature*>(&feature)) return devicesCard(*devices, parent);
    if (auto* clipboard = dynamic_cast<ClipboardFeature*>(&feature)) return clipboardCard(*clipboard, parent);
    if (auto* files = dynamic_cast<FilesFeature*>(&feature)) return filesDropAndProgress(*files, 32, parent);
    return nullptr;
}

}  // namespace tessavane::ui
