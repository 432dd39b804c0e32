/*
 * Presents a controller connected over Bluetooth as the wired controller of the same model.
 * `wiredForm` wraps only devices that `wirelessModel` recognises: not built in, transport
 * "Bluetooth" in any case, and a known vendor and product. The wrapper's properties and USB
 * descriptors come from the model. `open` asks for the full-report switch feature. `setReport`,
 * `featureReport` and the input stream pass every report through the `bluetooth_reports`
 * translations, numbering outgoing reports from a running counter.
 */
#include "features/devices/bluetooth/wired_form.h"

#include <strings.h>

#include <algorithm>

#include "features/devices/bluetooth/bluetooth_reports.h"

namespace tessavane::bluetooth {

const WiredModel* wirelessModel(const HIDDevice& device) {
    if (device.isBuiltIn() || strcasecmp(device.transportText().c_str(), "Bluetooth") != 0) return nullptr;
    return WiredModel::find(device.vendorID(), device.productID());
}

WiredForm::WiredForm(std::shared_ptr<HIDDevice> wireless, const WiredModel& model)
    : wireless_(std::move(wireless)), model_(model), properties_(wireless_->properties()) {
    properties_.reportDescriptor = model_.reportDescriptor();
    properties_.usagePairs = {{1, 5}};
    properties_.maxInputReportSize = std::int64_t(model_.usbInputLength());
    properties_.maxOutputReportSize = std::int64_t(model_.usbOutputLength());
    std::size_t largestFeature = 0;
    // The largest USB feature length across the model's feature reports; 0 when the model lists
    // none.
    for (const auto& feature : model_.featureReports()) largestFeature = std::max(largestFeature, feature.usbLength);
    properties_.maxFeatureReportSize = std::int64_t(largestFeature);
    // On a cable these controllers report no serial number; the radio address
    // the Bluetooth link names them by would make the one controller two
    // devices to the person choosing it, one per way of connecting.
    properties_.serialNumber.reset();
}

IOReturn WiredForm::open() {
    const auto status = wireless_->open();
    if (status != kIOReturnSuccess) return status;
    const auto switchRead = model_.fullReportSwitch();
    // A controller that does not answer keeps sending its short report; the
    // bridge forwards nothing from it rather than a state it cannot know.
    (void)wireless_->featureReport(switchRead.bluetoothID, switchRead.bluetoothLength);
    // The result of the switch read is ignored; only the open status is returned.
    return status;
}

IOReturn WiredForm::setReport(ByteView report) {
    if (report.empty()) return kIOReturnBadArgument;
    // Each call takes the next counter value. `outputToBluetooth` keeps only the low four bits, so
    // 17 goes out as 1.
    const auto sequence = outputSequence_.fetch_add(1);
    auto bluetooth = outputToBluetooth(model_, report, sequence);
    if (!bluetooth) return kIOReturnBadArgument;
    return wireless_->setReport(*bluetooth);
}

HIDFeatureReport WiredForm::featureReport(std::uint8_t id, std::size_t length) {
    const auto mapping = model_.feature(id);
    // Feature IDs that the model does not map are refused before anything is read over Bluetooth.
    if (!mapping) return {{}, kIOReturnUnsupported};
    auto read = wireless_->featureReport(mapping->bluetoothID, mapping->bluetoothLength);
    if (read.status != kIOReturnSuccess) return {{}, read.status};
    auto usb = featureToUSB(model_, *mapping, read.data);
    if (usb.verdict != Verdict::translated) return {{}, kIOReturnError};
    // The Bluetooth read always uses the mapped length; only the translated report is cut down to
    // the length the caller asked for.
    if (usb.report.size() > length) usb.report.resize(length);
    return {std::move(usb.report), kIOReturnSuccess};
}

void WiredForm::startReading(HIDRunLoopThread& thread, InputHandler handler) {
    // The handler keeps a pointer to `model_`, so the model must outlive the reading. Damaged or
    // short reports are counted through `dropped` and not passed on. Reports that are not
    // forwarded, such as the short report sent before the switch, vanish without being counted.
    wireless_->startReading(thread, [model = &model_, dropped = dropped_, handler = std::move(handler)](
                                        ByteView report) {
        auto usb = inputToUSB(*model, report);
        switch (usb.verdict) {
            case Verdict::translated:
                if (handler) handler(usb.report);
                return;
            case Verdict::tooShort:
            case Verdict::badCRC: ++*dropped; return;
            case Verdict::notForwarded: return;
        }
    });
}

USBDescriptors WiredForm::readUSBDescriptors() const {
    USBDescriptors descriptors;
    descriptors.device = model_.deviceDescriptor();
    descriptors.configuration = model_.configurationDescriptor();
    return descriptors;
}

std::shared_ptr<HIDDevice> wiredForm(std::shared_ptr<HIDDevice> device) {
    // A null device or one already wrapped is returned as it is, so wrapping twice cannot happen.
    if (!device || dynamic_cast<const WiredForm*>(device.get())) return device;
    const auto* model = wirelessModel(*device);
    if (!model) return device;
    return std::make_shared<WiredForm>(std::move(device), *model);
}

}  // namespace tessavane::bluetooth
