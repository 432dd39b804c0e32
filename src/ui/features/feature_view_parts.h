#pragma once

// Pieces the cards and the panes of the features share.

#include <QWidget>

#include "bulk/bulk_types.h"
#include "features/devices/bridge/device_bridge.h"

namespace tessavane {
class DevicesFeature;
class FilesFeature;
}

namespace tessavane::ui {

class ElidedLabel;
class StatusDot;

// "1,204 of 4,096 blocks", for the clipboard or the files.
QString progressCaption(const BulkProgress& flight, bool clipboard);
// The symbol and the category text of a device.
QString categorySymbol(DeviceCategory category);
QString categoryText(DeviceCategory category);
// Whether a device's transport is Bluetooth (a controller forwarded in its wired form).
bool onBluetooth(const std::string& transport);
// Keeps the controllers' live states coming while `view` is on screen: the
// first view shown begins the feature's observation, the last one hidden ends it.
void observeDevicesWhileShown(DevicesFeature& devices, QWidget* view);
// The drop zone with the transfer progress under it.
QWidget* filesDropAndProgress(FilesFeature& files, int dropHeight, QWidget* parent);

// A forwarded device in the popover: its symbol, its name and whether input arrives.
class DeviceLine : public QWidget {
    Q_OBJECT
public:
    DeviceLine(const DeviceBridge::DeviceStatus& device, QWidget* parent);
    void setLive(bool live);

private:
    StatusDot* dot_;
};

}  // namespace tessavane::ui
