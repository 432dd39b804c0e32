/*
 * Supplies small helpers and one widget shared by the feature cards and panes: a caption for bulk
 * transfer progress, a symbol name and a localized label per device category, a Bluetooth
 * transport test, and DeviceLine, one row per forwarded device. observeDevicesWhileShown attaches
 * a DevicesObserver to a view. All observers of one DevicesFeature share a static count of its
 * visible views, so that feature's observation runs exactly while at least one of its views is
 * shown.
 */
#include "ui/features/feature_view_parts.h"

#include <QEvent>
#include <QHBoxLayout>

#include <map>

#include "features/devices/feature/devices_feature.h"

#include "text/l.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/state_word.h"
#include "ui/components/symbol_view.h"
#include "ui/design/metrics.h"

namespace tessavane::ui {

namespace {

// Counts the views of each devices feature on screen.
class DevicesObserver : public QObject {
public:
    // The observer is parented to the view, so it is destroyed with it. A view that is already
    // visible counts at once, because no Show event will come for it.
    DevicesObserver(DevicesFeature& devices, QWidget* view) : QObject(view), devices_(devices) {
        view->installEventFilter(this);
        if (view->isVisible()) setShown(true);
    }
    // Destruction while shown gives back this view's count, so a view deleted without a Hide event
    // cannot keep the observation running.
    ~DevicesObserver() override { setShown(false); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) setShown(true);
        else if (event->type() == QEvent::Hide) setShown(false);
        // Returning false only watches: the view still handles its Show and Hide events as usual.
        return false;
    }

private:
    void setShown(bool shown) {
        // Repeated Show or Hide events change nothing, so each view counts at most once. A Hide
        // before any Show returns here.
        if (shown == shown_) return;
        shown_ = shown;
        // operator[] inserts a zero count for a feature seen for the first time. Example: showing
        // two views takes the count from 0 to 1, which begins observation, then to 2. Hiding them
        // takes it to 1, then to 0, which erases the entry and ends the observation.
        int& views = onScreen()[&devices_];
        if (shown && views++ == 0) devices_.beginObservation();
        if (!shown && --views == 0) {
            onScreen().erase(&devices_);
            devices_.endObservation();
        }
    }
    static std::map<DevicesFeature*, int>& onScreen() {
        // A function-local static, created on first use and shared by every observer.
        static std::map<DevicesFeature*, int> views;
        return views;
    }
    DevicesFeature& devices_;
    bool shown_ = false;
};

}  // namespace

// No pointer is kept: the observer lives as long as its Qt parent, view.
void observeDevicesWhileShown(DevicesFeature& devices, QWidget* view) { new DevicesObserver(devices, view); }

QString progressCaption(const BulkProgress& flight, bool clipboard) {
    // The plural form of the unit follows chunkCount, the total, not chunksDone.
    const std::string unit = L::plural("blocks", flight.chunkCount);
    const std::string done = L::integer(flight.chunksDone), total = L::integer(flight.chunkCount);
    return qs(clipboard ? L::t("clip.progress.blocks", done, total, unit) : L::t("files.progress.blocks", done, total, unit));
}

QString categorySymbol(DeviceCategory category) {
    switch (category.value) {
    case DeviceCategory::gamepad: return QStringLiteral("gamecontroller");
    case DeviceCategory::keyboard: return QStringLiteral("keyboard");
    case DeviceCategory::pointer: return QStringLiteral("computermouse");
    case DeviceCategory::other: break;
    }
    // DeviceCategory::other, and any value not listed, leaves the switch and gets the generic
    // connector symbol.
    return QStringLiteral("cable.connector");
}

QString categoryText(DeviceCategory category) {
    switch (category.value) {
    case DeviceCategory::gamepad: return qs(L::t("device.category.gamepad"));
    case DeviceCategory::keyboard: return qs(L::t("device.category.keyboard"));
    case DeviceCategory::pointer: return qs(L::t("device.category.pointer"));
    case DeviceCategory::other: break;
    }
    return qs(L::t("device.category.hid"));
}

bool onBluetooth(const std::string& transport) {
    // This is a whole-string comparison that ignores case: "bluetooth" matches, but "Bluetooth LE"
    // does not.
    return QString::fromStdString(transport).compare(QStringLiteral("Bluetooth"), Qt::CaseInsensitive) == 0;
}

DeviceLine::DeviceLine(const DeviceBridge::DeviceStatus& device, QWidget* parent) : QWidget(parent), dot_(new StatusDot(this)) {
    setMinimumHeight(20);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::sm);
    row->addWidget(new SymbolView(categorySymbol(device.category), 16, Colour::textSecondary, this));
    // A long name (or a large font) wraps: two controllers must stay told apart.
    QString name = qs(device.product);
    if (onBluetooth(device.transport)) name += QStringLiteral(" · ") + qs(L::t("dev.transport.bluetooth"));
    // Stretch 1 gives the label the spare width and keeps the dot at the row's right end.
    row->addWidget(wrappingLabel(name, TextStyle::body, Colour::textPrimary, this), 1);
    row->addWidget(dot_);
    // The accessible name is the product alone, without the Bluetooth suffix.
    setAccessibleName(qs(device.product));
}

void DeviceLine::setLive(bool live) {
    dot_->setActive(live);
    // The dot's accessible name carries the live or idle state, so it can be read out as well as
    // seen.
    dot_->setAccessibleName(qs(live ? L::t("dev.activity.live") : L::t("dev.activity.idle")));
}

}  // namespace tessavane::ui
