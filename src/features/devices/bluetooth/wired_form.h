#pragma once

// A known controller on Bluetooth, seen through the HID device interface as
// the same model on a cable: the USB report descriptor and descriptors,
// input reports in the USB layout, USB output and feature reports carried
// over to their Bluetooth form. Whatever uses a HIDDevice (the bridge, a
// diagnostic) handles it as it handles the wired controller.
//
// Input reports that arrive short or damaged (bad CRC) are dropped and
// counted, never handed on. Opening it asks the controller for its
// calibration, which also switches it from the short report it starts with
// on Bluetooth to its full one.

#include <atomic>
#include <memory>

#include "features/devices/bluetooth/wired_model.h"
#include "platform/hid.h"

namespace tessavane::bluetooth {

// The model of a controller the program can present as wired: a known one on Bluetooth.
const WiredModel* wirelessModel(const HIDDevice& device);

class WiredForm final : public HIDDevice {
public:
    WiredForm(std::shared_ptr<HIDDevice> wireless, const WiredModel& model);

    const HIDProperties& properties() const override { return properties_; }
    std::uint64_t registryID() const override { return wireless_->registryID(); }
    IOReturn open() override;
    void close() override { wireless_->close(); }
    bool isOpen() const override { return wireless_->isOpen(); }
    IOReturn setReport(ByteView report) override;
    HIDFeatureReport featureReport(std::uint8_t id, std::size_t length) override;
    void startReading(HIDRunLoopThread& thread, InputHandler handler) override;
    void stopReading() override { wireless_->stopReading(); }
    bool hasUSBParent() const override { return false; }
    USBDescriptors readUSBDescriptors() const override;
    std::optional<std::string> accessHint(IOReturn code) const override { return wireless_->accessHint(code); }

    const WiredModel& model() const { return model_; }
    // Input reports dropped because they arrived short or damaged.
    std::uint64_t reportsDropped() const { return dropped_->load(); }

private:
    const std::shared_ptr<HIDDevice> wireless_;
    const WiredModel& model_;
    HIDProperties properties_;
    std::atomic<std::uint8_t> outputSequence_{0};
    const std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The device as the PC is to see it: a known controller on Bluetooth in its
// wired form, every other device as it is.
std::shared_ptr<HIDDevice> wiredForm(std::shared_ptr<HIDDevice> device);

}  // namespace tessavane::bluetooth
