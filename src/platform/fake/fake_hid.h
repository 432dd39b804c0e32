#pragma once

// A HID platform made of scripted devices, for tests of the code above HID
// access: properties as a test sets them, input reports it injects, output
// and feature reports it records or answers, hot-plug events, and failures
// (busy, not permitted, missing descriptors) on demand.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hid.h"

namespace tessavane {

class FakeHIDDevice final : public HIDDevice, public std::enable_shared_from_this<FakeHIDDevice> {
public:
    FakeHIDDevice(HIDProperties properties, std::uint64_t registryID);
    ~FakeHIDDevice() override;

    // A USB DualSense interface with three descriptors and sizes as the real one reports them.
    static std::shared_ptr<FakeHIDDevice> dualSense(std::uint64_t registryID, std::int64_t locationID,
                                                    std::int64_t interfaceNumber = 0,
                                                    std::optional<std::string> serial = std::nullopt);
    // A DualSense paired over Bluetooth: no USB parent, no USB descriptors, its
    // Bluetooth report descriptor, the radio address as its serial, and the
    // feature reports 0x05, 0x09 and 0x20 answered in their Bluetooth form
    // (with the CRC in the last four bytes).
    static std::shared_ptr<FakeHIDDevice> bluetoothDualSense(std::uint64_t registryID, std::int64_t locationID,
                                                             std::string address);
    // A USB device of the given usage, vendor and product with descriptors.
    static std::shared_ptr<FakeHIDDevice> usb(std::uint64_t registryID, std::int64_t vendorID, std::int64_t productID,
                                              std::string product, HIDUsagePair usage, std::int64_t locationID);

    // --- HIDDevice
    const HIDProperties& properties() const override { return properties_; }
    std::uint64_t registryID() const override { return registryID_; }
    IOReturn open() override;
    void close() override;
    bool isOpen() const override;
    IOReturn setReport(ByteView report) override;
    HIDFeatureReport featureReport(std::uint8_t id, std::size_t length) override;
    void startReading(HIDRunLoopThread& thread, InputHandler handler) override;
    void stopReading() override;
    bool hasUSBParent() const override;
    USBDescriptors readUSBDescriptors() const override;

    // --- scripting (any thread)
    HIDProperties& mutableProperties() { return properties_; }  // before the device is shared
    void failOpen(IOReturn status);                              // kIOReturnSuccess heals it
    void failWrites(IOReturn status);
    void setUSBParent(bool present);
    void setDescriptors(USBDescriptors descriptors);
    // Answers featureReport(id) with data (cut to the asked length) or a failure.
    void setFeatureReport(std::uint8_t id, Bytes data);
    void failFeatureReport(std::uint8_t id, IOReturn status);
    // Hands a report to the reader on its thread; false when nobody reads.
    bool deliverInput(Bytes report);
    // The next write is taken by the device and then stays under way until
    // releaseWrite(), as a write the device is slow to take; it is recorded
    // when it ends, even if the device was closed meanwhile, since it was on
    // its way before. Later writes go through at once.
    void holdNextWrite();
    void releaseWrite();
    // Writes taken and not yet ended.
    int writesUnderWay() const;

    // --- what happened (any thread)
    std::vector<Bytes> writes() const;
    int openCount() const;
    bool isReading() const;
    // The IDs of the feature reports asked for, in order.
    std::vector<std::uint8_t> featureReads() const;

private:
    HIDProperties properties_;
    std::uint64_t registryID_;
    mutable std::mutex lock_;
    bool open_ = false;
    int opens_ = 0;
    IOReturn openStatus_ = kIOReturnSuccess;
    IOReturn writeStatus_ = kIOReturnSuccess;
    bool usbParent_ = true;
    USBDescriptors descriptors_;
    std::map<std::uint8_t, HIDFeatureReport> featureReports_;
    std::vector<Bytes> writes_;
    std::vector<std::uint8_t> featureReads_;
    bool holdNext_ = false;
    bool holding_ = false;
    int writesUnderWay_ = 0;
    std::condition_variable writeReleased_;
    HIDRunLoopThread* thread_ = nullptr;
    std::shared_ptr<InputHandler> handler_;  // replaced on every start, so late reports of an old reading are dropped
};

class FakeHIDPlatform final : public HIDPlatform {
public:
    std::vector<std::shared_ptr<HIDDevice>> findAll() override;
    WatchResult watch(HIDRunLoopThread& thread, HotPlugHandler handler) override;

    // Arrival and departure, announced to every watch on its thread.
    void add(std::shared_ptr<FakeHIDDevice> device);
    void remove(std::uint64_t registryID);
    // One leaves and another arrives between two scans, as when a controller
    // is swapped for another on the same port.
    void replace(std::uint64_t registryID, std::shared_ptr<FakeHIDDevice> device);
    std::shared_ptr<FakeHIDDevice> device(std::uint64_t registryID) const;
    // The next watch() fails with this status.
    void failWatch(IOReturn status);
    std::size_t watchCount() const;

private:
    struct Watcher {
        HIDRunLoopThread* thread;
        std::shared_ptr<HotPlugHandler> handler;
    };
    class Watch;
    void announce(const HIDHotPlugEvent& event);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<FakeHIDDevice>> devices_;
    std::map<std::uint64_t, Watcher> watchers_;
    std::uint64_t nextWatch_ = 1;
    IOReturn watchStatus_ = kIOReturnSuccess;
};

}  // namespace tessavane
