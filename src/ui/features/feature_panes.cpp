/*
 * Builds the settings pane for each feature: microphone, devices, clipboard and files. Each pane
 * is a column of widgets plus a `refresh` lambda connected through `follow` to the feature's (and,
 * for the microphone, the model's) change signal and called once at the end of construction. Panes
 * for features that can be turned off switch between an `EmptyState` with a turn-on action and an
 * `on` body, according to `isEnabled()`. Lists and cards are rebuilt only when a key list, stored
 * as a dynamic property on their container, differs from the one just computed; other values are
 * updated in place. `settingsPane` dispatches on the feature's dynamic type and returns nullptr
 * for any other feature.
 */
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/runtime/bridge_runtime.h"
#include "features/devices/bridge/device_bridge.h"
#include "features/clipboard/feature/clipboard_feature.h"
#include "features/devices/feature/devices_feature.h"
#include "features/files/feature/files_feature.h"
#include "features/microphone/feature/microphone_feature.h"
#include "shell/model/app_model.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/dualsense_view.h"
#include "ui/components/elided_label.h"
#include "ui/components/level_meter.h"
#include "ui/components/model_binding.h"
#include "ui/components/panels.h"
#include "ui/components/switch_button.h"
#include "ui/components/symbol_view.h"
#include "ui/design/metrics.h"
#include "ui/design/theme.h"
#include "ui/features/feature_view_parts.h"
#include "ui/features/feature_views.h"
#include "ui/settings/pane_parts.h"
#include "ui/settings/tile_grid_layout.h"

namespace tessavane::ui {
namespace {

// Zero margins and zero spacing, so the only gaps in a pane are the explicit `addSpacing` calls
// around each section.
QVBoxLayout* bareColumn(QWidget* w) {
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// Tiles up to `perRow` in a row where they fit, else two (a device card always takes two).
QWidget* tileGrid(const std::vector<MetricTile*>& tiles, int perRow, QWidget* parent) {
    auto* grid = new QWidget(parent);
    grid->setObjectName(QStringLiteral("tiles"));
    // Every tile is reparented to the grid before it is added; tiles are created without a parent
    // by their callers.
    auto* layout = new TileGridLayout(perRow, grid, Space::sm);
    for (auto* tile : tiles) {
        tile->setParent(grid);
        layout->addWidget(tile);
    }
    return grid;
}

QWidget* microphonePane(MicrophoneFeature& mic, AppModel& model, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = bareColumn(pane);
    // The off state's button turns the microphone on; the next refresh then swaps this empty state
    // for the `on` body.
    auto* off = new EmptyState(QStringLiteral("mic.slash"), qs(L::t("mic.off.headline")), qs(L::t("mic.off.emptyText")),
                               qs(L::t("mic.action.turnOn")), [&mic] { mic.setEnabled(true); }, pane);
    column->addWidget(off);
    auto* on = new QWidget(pane);
    auto* body = bareColumn(on);
    column->addWidget(on);

    auto* unpaired = new InlineAlert(on);
    unpaired->set(Tone::warn, qs(L::t("mic.unpaired.text")), qs(L::t("mic.unpaired.title")));
    // The alert's action asks the model to open the pairing view.
    unpaired->setAction(qs(L::t("mic.unpaired.action")), [&model] { model.open("pairing"); });
    body->addWidget(unpaired);

    auto* input = addSection(body, qs(L::t("mic.section.input")), on);
    auto* device = new QComboBox(on);
    device->setObjectName(QStringLiteral("inputDevice"));
    input->addRow(controlRow(qs(L::t("mic.device")), device, on));
    auto* capturing = wrappingLabel({}, TextStyle::caption, Colour::textSecondary, on);
    body->addSpacing(Space::xs);
    body->addWidget(capturing);
    // `activated` fires only on a user choice, not when `refresh` calls `setCurrentIndex`, so
    // filling the list never writes back to the model. Item data holds the selector, with an empty
    // string for the system default.
    QObject::connect(device, &QComboBox::activated, on,
                     [&model, device](int i) { model.setInputDeviceSelector(device->itemData(i).toString().toStdString()); });

    auto* levelSection = new SectionLabel(qs(L::t("mic.section.level")), on);
    body->addSpacing(Space::lg);
    body->addWidget(levelSection);
    body->addSpacing(Space::sm);
    auto* level = new BoxedList(on);
    body->addWidget(level);
    auto* meter = new LevelMeter(on);
    meter->setShowsScale(true);
    level->addRow(meter);
    auto* gain = new QSlider(Qt::Horizontal, on);
    gain->setObjectName(QStringLiteral("gain"));
    // Hundredths of the gain factor: 10 to 800 covers 0.10× to 8.00×.
    gain->setRange(10, 800);  // hundredths
    gain->setAccessibleName(qs(L::t("mic.gain")));
    auto* gainValue = plainLabel({}, TextStyle::body, Colour::textPrimary, on);
    // A fixed column so the slider keeps still as the value changes; wider than 56 only where the largest value needs it.
    gainValue->setFixedWidth(std::max(56, gainValue->fontMetrics().horizontalAdvance(qs(L::t("unit.gain", L::number(8.88, 2)))) + 2));
    // The value is right-aligned inside its fixed column, so its digits line up against the
    // slider's end.
    gainValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* gainRow = new QWidget(on);
    auto* gainLayout = new QHBoxLayout(gainRow);
    gainLayout->setContentsMargins(0, 0, 0, 0);
    gainLayout->setSpacing(Space::md);
    gainLayout->addWidget(plainLabel(qs(L::t("mic.gain")), TextStyle::body, Colour::textPrimary, gainRow));
    gainLayout->addWidget(gain, 1);
    gainLayout->addWidget(gainValue);
    level->addRow(gainRow);
    // The label always follows the slider. The model is written only when the new value differs
    // from the configured gain by more than 0.004, which is less than one slider step. For
    // example, a configured 1.00 and a slider at 100 write nothing, while a move to 101 writes
    // 1.01.
    QObject::connect(gain, &QSlider::valueChanged, on, [&model, gainValue](int v) {
        gainValue->setText(qs(L::t("unit.gain", L::number(v / 100.0, 2))));
        if (std::abs(model.config().gain - v / 100.0) > 0.004) model.setGain(v / 100.0);
    });

    body->addSpacing(Space::lg);
    body->addWidget(new SectionLabel(qs(L::t("mic.section.telemetry")), on));
    body->addSpacing(Space::sm);
    auto* packets = new MetricTile(qs(L::t("mic.metric.packets")));
    auto* loss = new MetricTile(qs(L::t("mic.metric.loss")));
    auto* latency = new MetricTile(qs(L::t("mic.metric.latency")));
    latency->setHelp(qs(L::t("mic.metric.latency.help")));
    auto* uptime = new MetricTile(qs(L::t("mic.metric.uptime")));
    // Four telemetry tiles, asking for all four in one row where they fit.
    body->addWidget(tileGrid({packets, loss, latency, uptime}, 4, on));
    body->addSpacing(Space::sm);
    auto* spark = new Sparkline(on);
    spark->setAccessibleName(qs(L::t("mic.section.level")));
    body->addWidget(spark);

    // Runs on both the microphone's and the model's change signals, so everything it updates must
    // cope with being set again unchanged.
    auto refresh = [&mic, &model, off, on, unpaired, device, capturing, meter, levelSection, gain, packets, loss, latency, uptime, spark] {
        const bool enabled = mic.isEnabled();
        off->setVisible(!enabled);
        on->setVisible(enabled);
        // While the feature is disabled only the two visibilities are set; the hidden body keeps
        // stale values until the next refresh after it is enabled.
        if (!enabled) return;
        // The unpaired alert shows only when the configuration is not marked as paired and no
        // target is set; an absent paired flag counts as not paired.
        unpaired->setVisible(!model.config().paired.value_or(false) && model.config().target.empty());
        // The input list changes rarely; rebuild only when it does.
        QStringList keys;
        // Each device is keyed by its uid, or by its name when the uid is empty; the same string
        // is stored as the item's data.
        for (const auto& d : model.devices()) keys << qs(d.uid.empty() ? d.name : d.uid);
        // The `count() == 0` check forces the first fill. With no input devices the key list is
        // empty and equal to the unset property, and without this check the system default entry
        // would never be added.
        if (device->property("keys").toStringList() != keys || device->count() == 0) {
            device->clear();
            device->addItem(qs(L::t("mic.device.systemDefault")), QString());
            for (const auto& d : model.devices())
                device->addItem(qs(L::t("mic.device.row", d.name, L::plural("channels", d.inputChannels))),
                                qs(d.uid.empty() ? d.name : d.uid));
            device->setProperty("keys", keys);
        }
        // `findData` returns -1 when the configured selector is not in the list; `max(0, …)` then
        // shows the system default at index 0.
        device->setCurrentIndex(std::max(0, device->findData(qs(model.inputDeviceSelector()))));
        capturing->setText(qs(L::t("mic.capturingNow", mic.deviceName())));
        capturing->setVisible(!mic.deviceName().empty());
        meter->setLevel(MicrophoneFeature::level(mic.peak()), mic.isMuted());
        levelSection->setNote(meter->caption());
        // While the user drags, the slider is left alone so a model update cannot pull the handle
        // from under the pointer.
        if (!gain->isSliderDown()) {
            // Blocking signals keeps this programmatic change from reaching the `valueChanged`
            // handler and writing the gain back to the model.
            const QSignalBlocker quiet(gain);
            // The configured factor becomes hundredths, rounded: 1.5 gives 150.
            gain->setValue(int(std::lround(model.config().gain * 100)));
        }
        // Because the blocked signal skipped the label update, the value text is set here from the
        // slider's position, using the second QLabel under the slider's row. `value(1)` yields
        // null when there are fewer than two labels, and then nothing is set.
        if (auto* value = gain->parentWidget()->findChildren<QLabel*>().value(1))
            value->setText(qs(L::t("unit.gain", L::number(gain->value() / 100.0, 2))));
        packets->set(qs(L::integer(mic.packetsPerSecond())));
        // Loss shows the warn tone only when the feature's status is warn and the remote side
        // reports losses; otherwise it shows ok.
        loss->set(qs(mic.lossText()), {}, mic.status().tone == Tone::warn && mic.remoteLost() > 0 ? Tone::warn : Tone::ok);
        // Without a round-trip time the tile shows the "none" word instead of a number.
        latency->set(mic.rttMs() ? qs(L::milliseconds(*mic.rttMs())) : qs(L::t("unit.none")));
        uptime->set(qs(L::duration(mic.uptime())));
        // The sparkline gets the history together with the fixed history length as its capacity.
        spark->setValues(mic.history(), MicrophoneFeature::historyLength);
    };
    follow(pane, mic.changed(), refresh);
    follow(pane, model.changed(), refresh);
    refresh();
    return pane;
}

// "Slot 1" in a pill, at the right of a device card's header.
class SlotChip : public QWidget {
public:
    // The label is created as the chip's child before the layout exists, then placed in it with
    // small padding around the text.
    explicit SlotChip(QWidget* parent) : QWidget(parent), text_(plainLabel({}, TextStyle::caption, Colour::textSecondary, this)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(Space::sm, 2, Space::sm, 2);
        layout->addWidget(text_);
    }
    void setSlot(int number) { text_->setText(qs(L::t("dev.row.slot", number))); }

protected:
    // A corner radius of half the height makes a pill, for example radius 10 for a 20px chip. The
    // fill is the control fill with no visible border.
    void paintEvent(QPaintEvent*) override { paintBox(this, Theme::instance()[Colour::controlFill], Qt::transparent, height() / 2); }

private:
    QLabel* text_;
};

// The sunken well the controller drawing and its caption sit in.
class DrawingWell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        // Sunken fill with a normal border and medium radius, reading the colours from the theme
        // at each paint so a scheme change shows on the next repaint.
        paintBox(this, Theme::instance()[Colour::surfaceSunken], Theme::instance()[Colour::border], Radius::md);
    }
};

// The card of one forwarded device: header, the drawing, tiles and checks.
class DeviceCard : public QWidget {
public:
    // `number_` is the device's slot number and is the key used to fetch live state from the
    // runtime's device bridge.
    DeviceCard(DevicesFeature& devices, AppModel& model, std::uint8_t number, QWidget* parent)
        : QWidget(parent), devices_(devices), model_(model), number_(number) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(Space::md, Space::md, Space::md, Space::md);
        column->setSpacing(Space::sm);
        auto* header = new QHBoxLayout;
        header->setSpacing(Space::md);
        tile_ = new IconTile(QStringLiteral("gamecontroller"), this);
        header->addWidget(tile_);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        // The product's whole name, on two lines where the card is narrow (a large font).
        title_ = wrappingLabel({}, TextStyle::strong, Colour::textPrimary, this);
        caption_ = wrappingLabel({}, TextStyle::caption, Colour::textSecondary, this);
        texts->addWidget(title_);
        texts->addWidget(caption_);
        header->addLayout(texts, 1);
        slot_ = new SlotChip(this);
        header->addWidget(slot_, 0, Qt::AlignVCenter);
        column->addLayout(header);
        well_ = new DrawingWell(this);
        auto* wellColumn = new QVBoxLayout(well_);
        wellColumn->setContentsMargins(Space::md, Space::md, Space::md, Space::sm);
        wellColumn->setSpacing(Space::sm);
        drawing_ = new DualSenseView(well_);
        pressed_ = wrappingLabel({}, TextStyle::caption, Colour::textSecondary, well_);
        pressed_->setAlignment(Qt::AlignHCenter);
        wellColumn->addWidget(drawing_);
        wellColumn->addWidget(pressed_);
        column->addWidget(well_);
        battery_ = new MetricTile(qs(L::t("dev.metric.battery")));
        rate_ = new MetricTile(qs(L::t("dev.metric.rate")));
        forwarded_ = new MetricTile(qs(L::t("dev.metric.forwarded")));
        back_ = new MetricTile(qs(L::t("dev.metric.commandsBack")));
        // Device tiles ask for two per row, which keeps them readable inside the narrower card.
        column->addWidget(tileGrid({battery_, rate_, forwarded_, back_}, 2, this));
        auto* checks = new BoxedList(this);
        usb_ = new CheckRow(this);
        seen_ = new CheckRow(this);
        rumble_ = new CheckRow(this);
        checks->addRow(usb_);
        checks->addRow(seen_);
        checks->addRow(rumble_);
        column->addWidget(checks);
        // The live view polls every 50 ms, about 20 times a second, independently of the feature's
        // change signal.
        live_.setInterval(50);
        QObject::connect(&live_, &QTimer::timeout, this, [this] { showLiveState(); });
    }

    // Called by the pane on every devices change with the status at this card's position.
    void refresh(const DeviceBridge::DeviceStatus& d) {
        // Slot numbers are zero-based, so a device numbered 0 is titled with 1.
        title_->setText(qs(L::t("dev.card.title", d.product, static_cast<int>(d.number) + 1)));
        // The caption says "forwarding" only when a bridge exists and reports that it is
        // forwarding; otherwise it says "reading".
        const bool forwarding = devices_.bridge() && devices_.bridge()->forwarding;
        const bool wireless = onBluetooth(d.transport);
        caption_->setText(categoryText(d.category) + QStringLiteral(" · ") +
                          (wireless ? qs(L::t("dev.transport.bluetooth")) + QStringLiteral(" · ") : QString()) +
                          qs(forwarding ? L::t("dev.caption.forwarding") : L::t("dev.caption.reading")));
        tile_->set(categorySymbol(d.category), true, std::nullopt);
        slot_->setSlot(static_cast<int>(d.number) + 1);
        // The well, and with it the drawing, is hidden for devices that cannot be visualised, and
        // live state is only read for those that can.
        well_->setVisible(d.canVisualise);
        battery_->set(d.battery ? qs(*d.battery) : qs(L::t("unit.none")));
        if (d.canVisualise) showLiveState();
        // The report rate is rounded to the nearest integer; the commands-back tile counts applied
        // and rejected outputs together.
        rate_->set(qs(L::integer(std::llround(d.reportRate))));
        forwarded_->set(qs(L::integer(static_cast<long long>(d.reportsForwarded))));
        back_->set(qs(L::integer(static_cast<long long>(d.outputsApplied + d.outputsRejected))));
        // A Bluetooth device always gets an ok mark with the Bluetooth wording. Any other
        // transport gets the USB check, which passes only when the transport is exactly "USB".
        if (wireless)
            usb_->set(CheckRow::Mark::ok, qs(L::t("dev.check.bluetooth")));
        else
            usb_->set(d.transport == "USB" ? CheckRow::Mark::ok : CheckRow::Mark::failed, qs(L::t("dev.check.usb")));
        // The "seen" check shows as running until the attach has been acknowledged.
        seen_->set(d.attachAcknowledged ? CheckRow::Mark::ok : CheckRow::Mark::running, qs(L::t("dev.check.seen")));
        // The rumble check is ok only when at least one output was applied and outputs are not
        // forbidden; otherwise it shows as pending with the negative wording.
        const bool rumble = d.outputsApplied > 0 && !d.outputsForbidden;
        rumble_->set(rumble ? CheckRow::Mark::ok : CheckRow::Mark::pending,
                     qs(rumble ? L::t("dev.check.rumble") : L::t("dev.check.rumble.no")));
    }

    std::uint8_t number() const { return number_; }

protected:
    // The drawing follows the controller at the interface timer's pace while
    // it is on screen, not only at the feature's slower refresh.
    void showEvent(QShowEvent*) override { live_.start(); }
    // Stopping the timer on hide means cards on a hidden pane stop polling live state.
    void hideEvent(QHideEvent*) override { live_.stop(); }

    void paintEvent(QPaintEvent*) override {
        paintBox(this, Theme::instance()[Colour::surfaceRaised], Theme::instance()[Colour::border], Radius::lg);
    }

private:
    void showLiveState() {
        // `isVisibleTo(this)` is false while the well is hidden, so devices that cannot be
        // visualised are never polled.
        if (!drawing_->isVisibleTo(this)) return;
        std::optional<GamepadState> live;
        std::optional<QColor> lightbar;
        // If there is no runtime, no device bridge or no live state for this slot, both values
        // stay empty and the drawing is given nothing.
        if (auto runtime = model_.runtime())
            if (auto bridge = runtime->devices())
                if (auto state = bridge->liveState(number_)) {
                    live = state->state;
                    // The lightbar colour is set only when the live state includes one; otherwise
                    // the drawing gets no lightbar.
                    if (state->lightbar) lightbar = QColor(state->lightbar->red, state->lightbar->green, state->lightbar->blue);
                }
        drawing_->setState(live);
        drawing_->setLightbar(lightbar);
        pressed_->setText(drawing_->caption());
        // Worded here, in the language shown now, from the state just read.
        if (live) battery_->set(qs(live->batteryDescription()));
    }

    DevicesFeature& devices_;
    AppModel& model_;
    std::uint8_t number_;
    QTimer live_;
    IconTile* tile_;
    SlotChip* slot_;
    QLabel* title_;
    QLabel* caption_;
    QWidget* well_;
    DualSenseView* drawing_;
    QLabel* pressed_;
    MetricTile *battery_, *rate_, *forwarded_, *back_;
    CheckRow *usb_, *seen_, *rumble_;
};

// One row per available device: its category symbol, its name, a subtitle, an optional warning and
// a switch that selects it for forwarding.
QWidget* availableRow(DevicesFeature& devices, const DeviceBridge::Available& a, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::md);
    layout->addWidget(new SymbolView(categorySymbol(a.category), 20, Colour::textSecondary, row), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // The product's whole name: it is how a person tells two controllers apart.
    texts->addWidget(wrappingLabel(qs(a.name), TextStyle::body, Colour::textPrimary, row));
    QString subtitle = categoryText(a.category);
    // A device already forwarded shows its slot, one-based: `forwardedAs` 0 reads as slot 1.
    if (a.forwardedAs) subtitle += QStringLiteral(" · ") + qs(L::t("dev.row.slot", static_cast<int>(*a.forwardedAs) + 1));
    if (a.eligibility == DeviceEligibility::builtIn) subtitle += QStringLiteral(" · ") + qs(L::t("device.ineligible.builtIn"));
    // The "not USB" note replaces the Bluetooth note, so a Bluetooth device that is ineligible for
    // that reason shows only the ineligibility.
    if (a.eligibility == DeviceEligibility::notUSB) subtitle += QStringLiteral(" · ") + qs(L::t("device.ineligible.notUSB"));
    else if (onBluetooth(a.transport)) subtitle += QStringLiteral(" · ") + qs(L::t("dev.transport.bluetooth"));
    texts->addWidget(wrappingLabel(subtitle, TextStyle::caption, Colour::textSecondary, row));
    QString warning;
    // Only one warning shows: crowded out (for a selected device) comes first, then the keyboard
    // warning, then the pointer warning.
    if (a.isSelected && a.crowdedOut) warning = qs(L::t("dev.crowdedOut"));
    else if (a.category == DeviceCategory::keyboard) warning = qs(L::t("device.warning.keyboard"));
    else if (a.category == DeviceCategory::pointer) warning = qs(L::t("device.warning.pointer"));
    // Warnings appear only on eligible rows; ineligible ones already explain themselves in the
    // subtitle.
    if (!warning.isEmpty() && a.eligibility == DeviceEligibility::eligible) {
        auto* note = new QHBoxLayout;
        note->setSpacing(Space::xs);
        auto* mark = new SymbolView(QStringLiteral("exclamationmark.triangle"), 14, Colour::toneWarn, row);
        note->addWidget(mark, 0, Qt::AlignTop);
        note->addWidget(wrappingLabel(warning, TextStyle::caption, Colour::textPrimary, row), 1);
        texts->addLayout(note);
    }
    layout->addLayout(texts, 1);
    auto* toggle = new Switch(row);
    toggle->setChecked(a.isSelected);
    toggle->setEnabled(a.eligibility == DeviceEligibility::eligible);
    toggle->setAccessibleName(qs(a.name));
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    // The identity is copied, so the click handler does not keep a reference into the list this
    // row was built from.
    const DeviceIdentity identity = a.identity;
    QObject::connect(toggle, &Switch::clicked, row, [&devices, identity](bool on) { devices.setSelected(identity, on); });
    // Both the switch and the whole row are disabled for ineligible devices, which also greys the
    // row's labels.
    row->setEnabled(a.eligibility == DeviceEligibility::eligible);
    return row;
}

// Two blocks, both fed from the bridge: the available devices with selection switches, and one
// `DeviceCard` per forwarded device.
QWidget* devicesPane(DevicesFeature& devices, AppModel& model, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = bareColumn(pane);
    auto* pick = new SectionLabel(qs(L::t("dev.section.pick")), pane);
    column->addWidget(pick);
    column->addSpacing(Space::sm);
    auto* empty = new EmptyState(QStringLiteral("cable.connector"), qs(L::t("dev.empty.title")), qs(L::t("dev.empty.text")), {}, {}, pane);
    column->addWidget(empty);
    auto* list = new BoxedList(pane);
    column->addWidget(list);
    auto* forwardedLabel = new SectionLabel(qs(L::t("dev.section.forwarded")), pane);
    column->addSpacing(Space::lg);
    column->addWidget(forwardedLabel);
    column->addSpacing(Space::sm);
    auto* cards = new QWidget(pane);
    auto* cardColumn = bareColumn(cards);
    cardColumn->setSpacing(Space::md);
    column->addWidget(cards);

    auto refresh = [&devices, &model, pick, empty, list, forwardedLabel, cards, cardColumn] {
        // The section note shows how many slots are still free, in its plural form.
        pick->setNote(qs(L::t("dev.slotsFree", L::plural("slots", devices.slotsLeft()))));
        const auto& bridge = devices.bridge();
        const std::vector<DeviceBridge::Available> noneAvailable;
        // No bridge is treated as no available devices, which shows the empty state instead of the
        // list.
        const auto& available = bridge ? bridge->available : noneAvailable;
        empty->setVisible(available.empty());
        list->setVisible(!available.empty());
        // Rows are rebuilt only when what they show changed.
        QStringList shown;
        for (const auto& a : available)
            shown << qs(a.id()) + QString::number(a.isSelected) + QString::number(a.forwardedAs.value_or(99)) + QString::number(a.crowdedOut);
        if (list->property("shown").toStringList() != shown) {
            // `clearRows` empties the list before the rows are rebuilt from the current
            // availability.
            list->clearRows();
            for (const auto& a : available) list->addRow(availableRow(devices, a, list));
            list->setProperty("shown", shown);
        }
        const std::vector<DeviceBridge::DeviceStatus> noneForwarded;
        const auto& forwarded = bridge ? bridge->devices : noneForwarded;
        forwardedLabel->setVisible(!forwarded.empty());
        QStringList numbers;
        for (const auto& d : forwarded) numbers << QString::number(d.number);
        // Cards are rebuilt only when the list of device numbers changes, so a card's timer and
        // drawing survive ordinary status updates.
        if (cards->property("numbers").toStringList() != numbers) {
            while (auto* item = cardColumn->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            // Each card keeps its device number; the status itself is handed over below on every
            // refresh.
            for (const auto& d : forwarded) cardColumn->addWidget(new DeviceCard(devices, model, d.number, cards));
            cards->setProperty("numbers", numbers);
        }
        // Cards are matched to statuses by position. This holds because the cards are rebuilt
        // whenever the number list, and so its order, changes.
        for (int i = 0; i < cardColumn->count() && i < int(forwarded.size()); ++i)
            if (auto* card = dynamic_cast<DeviceCard*>(cardColumn->itemAt(i)->widget())) card->refresh(forwarded[i]);
    };
    follow(pane, devices.changed(), refresh);
    refresh();
    observeDevicesWhileShown(devices, pane);
    return pane;
}

// The clipboard pane is an off state with a privacy note, or the `on` body holding progress, three
// tiles and a footer.
QWidget* clipboardPane(ClipboardFeature& clipboard, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = bareColumn(pane);
    auto* off = new EmptyState(QStringLiteral("doc.on.clipboard"), qs(L::t("clip.off.headline")), qs(L::t("clip.off.emptyText")),
                               qs(L::t("clip.action.turnOn")), [&clipboard] { clipboard.setEnabled(true); }, pane);
    column->addWidget(off);
    auto* privacy = wrappingLabel(qs(L::t("clip.privacy")), TextStyle::caption, Colour::textSecondary, pane);
    column->addSpacing(Space::sm);
    column->addWidget(privacy);
    auto* on = new QWidget(pane);
    auto* body = bareColumn(on);
    column->addWidget(on);
    auto* progress = new TransferProgress(on);
    body->addWidget(progress);
    body->addSpacing(Space::sm);
    body->addWidget(new SectionLabel(qs(L::t("clip.section.last")), on));
    body->addSpacing(Space::sm);
    auto* sent = new MetricTile(qs(L::t("clip.metric.sent")));
    auto* received = new MetricTile(qs(L::t("clip.metric.received")));
    auto* when = new MetricTile(qs(L::t("clip.metric.when")));
    body->addWidget(tileGrid({sent, received, when}, 3, on));
    auto* last = wrappingLabel({}, TextStyle::caption, Colour::textSecondary, on);
    body->addSpacing(Space::sm);
    body->addWidget(last);

    auto refresh = [&clipboard, off, privacy, on, progress, sent, received, when, last] {
        const bool enabled = clipboard.isEnabled();
        off->setVisible(!enabled);
        // The privacy note shows only together with the off state.
        privacy->setVisible(!enabled);
        on->setVisible(enabled);
        const auto& flight = clipboard.flight();
        progress->setVisible(flight.has_value());
        if (flight) progress->set(flight->chunksDone, flight->chunkCount, progressCaption(*flight, true));
        sent->set(qs(L::integer(clipboard.sent())));
        received->set(qs(L::integer(clipboard.received())));
        const auto at = clipboard.lastAt();
        // The age is the time since the last transfer, in seconds of the feature's clock; it stays
        // 0 when there has been none.
        const double age = at ? std::chrono::duration<double>(ClipboardFeature::Clock::now() - *at).count() : 0;
        when->set(at ? qs(L::ago(age)) : qs(L::t("unit.none")));
        // The footer needs both a description and a direction; if either is missing it shows the
        // "none" text.
        if (!clipboard.lastDescription() || !clipboard.lastDirection()) {
            last->setText(qs(L::t("clip.footer.none")));
        } else {
            const std::string direction = *clipboard.lastDirection() == BulkDirection::incoming ? L::t("clip.direction.in") : L::t("clip.direction.out");
            last->setText(qs(L::t("clip.footer.last", *clipboard.lastDescription(), direction)));
        }
    };
    follow(pane, clipboard.changed(), refresh);
    refresh();
    return pane;
}

QWidget* filesPane(FilesFeature& files, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = bareColumn(pane);
    auto* off = new EmptyState(QStringLiteral("arrow.down.doc"), qs(L::t("files.off.headline")), qs(L::t("files.off.emptyText")),
                               qs(L::t("files.action.turnOn")), [&files] { files.setEnabled(true); }, pane);
    column->addWidget(off);
    auto* on = new QWidget(pane);
    auto* body = bareColumn(on);
    column->addWidget(on);
    // The same drop zone and progress as the popover's files card, with a taller drop area.
    body->addWidget(filesDropAndProgress(files, 56, on));
    body->addSpacing(Space::lg);
    auto* arrivedLabel = new SectionLabel(qs(L::t("files.section.arrived")), on);
    body->addWidget(arrivedLabel);
    body->addSpacing(Space::sm);
    auto* arrived = new BoxedList(on);
    body->addWidget(arrived);
    auto* nothing = wrappingLabel(qs(L::t("files.last.none")), TextStyle::caption, Colour::textSecondary, on);
    body->addWidget(nothing);
    auto* savedTo = wrappingLabel({}, TextStyle::caption, Colour::textSecondary, on);
    body->addSpacing(Space::sm);
    body->addWidget(savedTo);

    auto refresh = [&files, off, on, arrived, nothing, savedTo] {
        const bool enabled = files.isEnabled();
        off->setVisible(!enabled);
        on->setVisible(enabled);
        const auto& list = files.arrivals();
        nothing->setVisible(list.empty());
        arrived->setVisible(!list.empty());
        QStringList ids;
        // Arrivals are keyed by id alone, so the rows are rebuilt only when an arrival is added or
        // removed.
        for (const auto& a : list) ids << qs(a.id);
        if (arrived->property("ids").toStringList() != ids) {
            arrived->clearRows();
            for (const auto& a : list) {
                auto* row = new QWidget(arrived);
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->setSpacing(Space::md);
                auto* texts = new QVBoxLayout;
                texts->setSpacing(1);
                auto* name = new ElidedLabel(TextStyle::body, Colour::textPrimary, row);
                name->setText(qs(a.url.filename().string()));
                texts->addWidget(name);
                // The age is worked out when the row is built, and rows are rebuilt only when the
                // id list changes.
                const double age = std::chrono::duration<double>(FilesFeature::Clock::now() - a.at).count();
                texts->addWidget(plainLabel(qs(L::ago(age)), TextStyle::caption, Colour::textSecondary, row));
                layout->addLayout(texts, 1);
                auto* reveal = makeButton(qs(L::t("files.reveal")), ButtonKind::secondary, QStringLiteral("folder"), ButtonSize::small, row);
                // The button opens the folder that holds the file, not the file itself, using the
                // desktop's handler for local folder URLs.
                const QString folder = qs(a.url.parent_path().string());
                QObject::connect(reveal, &QPushButton::clicked, row, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
                layout->addWidget(reveal, 0, Qt::AlignVCenter);
                arrived->addRow(row);
            }
            arrived->setProperty("ids", ids);
        }
        // The inbox folder text is refreshed on every change, whether or not the list was rebuilt.
        savedTo->setText(qs(L::t("files.savedTo", files.inbox().folder().string())));
    };
    follow(pane, files.changed(), refresh);
    refresh();
    return pane;
}

}  // namespace

// Each feature type is tried in turn with dynamic_cast; a feature of any other type gets no pane.
QWidget* settingsPane(Feature& feature, AppModel& model, QWidget* parent) {
    if (auto* mic = dynamic_cast<MicrophoneFeature*>(&feature)) return microphonePane(*mic, model, parent);
    if (auto* devices = dynamic_cast<DevicesFeature*>(&feature)) return devicesPane(*devices, model, parent);
    if (auto* clipboard = dynamic_cast<ClipboardFeature*>(&feature)) return clipboardPane(*clipboard, parent);
    if (auto* files = dynamic_cast<FilesFeature*>(&feature)) return filesPane(*files, parent);
    return nullptr;
}

}  // namespace tessavane::ui
