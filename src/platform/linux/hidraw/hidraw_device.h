#pragma once

#include <atomic>
#include <mutex>

#include "platform/hid.h"
#include "platform/linux/hidraw/sysfs_hid.h"

namespace tessavane {

// One hidraw node. Reports go through the node as they are, report ID byte first.
class HidrawDevice final : public HIDDevice {
public:
    explicit HidrawDevice(SysfsHIDInterface info);
    ~HidrawDevice() override;

    const HIDProperties& properties() const override { return info_.properties; }
    std::uint64_t registryID() const override { return info_.registryID; }
    const std::filesystem::path& node() const { return info_.node; }

    IOReturn open() override;
    void close() override;
    bool isOpen() const override { return fd_.load() >= 0; }
    IOReturn setReport(ByteView report) override;
    HIDFeatureReport featureReport(std::uint8_t id, std::size_t length) override;
    void startReading(HIDRunLoopThread& thread, InputHandler handler) override;
    void stopReading() override;
    bool hasUSBParent() const override { return info_.usbDevice.has_value(); }
    USBDescriptors readUSBDescriptors() const override;

private:
    void onReadable(HIDRunLoopThread& thread, std::uint32_t events);

    SysfsHIDInterface info_;
    std::mutex openLock_;  // open and close
    std::atomic<int> fd_{-1};
    bool writable_ = false;
    HIDRunLoopThread* scheduledOn_ = nullptr;
    int watchedFD_ = -1;
    // Used on the reading thread only while scheduled.
    InputHandler handler_;
    Bytes inputBuffer_;
};

}  // namespace tessavane
