#include "ui/features/feature_view_parts.h"

#include <QHBoxLayout>

#include "text/l.h"
#include "ui/components/elided_label.h"
#include "ui/components/model_binding.h"
#include "ui/components/state_word.h"
#include "ui/components/symbol_view.h"
#include "ui/design/metrics.h"

namespace tessavane::ui {

QString progressCaption(const BulkProgress& flight, bool clipboard) {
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

DeviceLine::DeviceLine(const DeviceBridge::DeviceStatus& device, QWidget* parent) : QWidget(parent), dot_(new StatusDot(this)) {
    setFixedHeight(20);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::sm);
    row->addWidget(new SymbolView(categorySymbol(device.category), 16, Colour::textSecondary, this));
    auto* name = new ElidedLabel(TextStyle::body, Colour::textPrimary, this);
    name->setText(qs(device.product));
    row->addWidget(name, 1);
    row->addWidget(dot_);
    setAccessibleName(qs(device.product));
}

void DeviceLine::setLive(bool live) {
    dot_->setActive(live);
    dot_->setAccessibleName(qs(live ? L::t("dev.activity.live") : L::t("dev.activity.idle")));
}

}  // namespace tessavane::ui
