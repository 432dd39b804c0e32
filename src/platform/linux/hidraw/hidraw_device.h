#pragma once

#include <memory>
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
    bool isOpen() const override { return handle() != nullptr; }
    IOReturn setReport(ByteView report) override;
    HIDFeatureReport featureReport(std::uint8_t id, std::size_t length) override;
    void startReading(HIDRunLoopThread& thread, InputHandler handler) override;
    void stopReading() override;
    bool hasUSBParent() const override { return info_.usbDevice.has_value(); }
    USBDescriptors readUSBDescriptors() const override;
    // A refused open or write names the udev rule line for this device and where it goes.
    std::optional<std::string> accessHint(IOReturn code) const override;

private:
    // An open node. Whoever uses the descriptor holds the handle, so the
    // number is not given back to the system, and to the next device opened,
    // while a write or read on it is still under way.
    struct Handle {
        Handle(int fd, bool writable) : fd(fd), writable(writable) {}
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        const int fd;
        const bool writable;
    };

    std::shared_ptr<const Handle> handle() const;
    void onReadable(HIDRunLoopThread& thread, std::uint32_t events);

    SysfsHIDInterface info_;
    mutable std::mutex handleLock_;  // guards handle_; held only to copy or swap it
    std::shared_ptr<const Handle> handle_;
    HIDRunLoopThread* scheduledOn_ = nullptr;
    std::shared_ptr<const Handle> watched_;  // on the reading thread
    // Used on the reading thread only while scheduled.
    InputHandler handler_;
    Bytes inputBuffer_;
};

}  // namespace tessavane
