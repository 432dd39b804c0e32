#pragma once

// HID devices as the device-forwarding code sees them, whatever the platform:
// one HIDDevice per HID interface, with the properties the system keeps about
// it, input reports delivered on a HIDRunLoopThread, output and feature
// reports, the USB descriptors of the device that carries the interface, and
// hot-plug events. Failures are IOReturn codes (platform/iokit_error.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/hid_run_loop_thread.h"
#include "platform/iokit_error.h"

namespace tessavane {

struct HIDUsagePair {
    int page = 0;
    int usage = 0;
    bool operator==(const HIDUsagePair&) const = default;
};

// What the system knows about one HID interface; absent where it says nothing.
struct HIDProperties {
    std::optional<std::int64_t> vendorID;
    std::optional<std::int64_t> productID;
    std::optional<std::int64_t> versionNumber;
    std::optional<std::string> serialNumber;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
    std::optional<std::string> transport;  // "USB", "Bluetooth", "I2C", ...
    // Shared by all interfaces of one physical device.
    std::optional<std::int64_t> locationID;
    // The top-level application collections, in descriptor order.
    std::vector<HIDUsagePair> usagePairs;
    std::optional<Bytes> reportDescriptor;
    // Largest report of each kind in bytes, report ID byte included.
    std::optional<std::int64_t> maxInputReportSize;
    std::optional<std::int64_t> maxOutputReportSize;
    std::optional<std::int64_t> maxFeatureReportSize;
    bool builtIn = false;
    std::optional<std::int64_t> interfaceNumber;
    // Where the USB device sits in the system's device tree ("/devices/pci0000:00/…/usb3/3-2"
    // on Linux), so its other functions, such as its sound card, can be found.
    std::optional<std::string> usbDevicePath;
};

struct HIDFeatureReport {
    Bytes data;  // report ID byte first; empty on failure
    IOReturn status = kIOReturnSuccess;
};

struct USBDescriptors {
    std::optional<Bytes> device;         // 18 bytes
    std::optional<Bytes> configuration;  // configuration 0, wTotalLength bytes
    std::optional<std::string> error;    // why nothing could be read at all
};

class HIDDevice {
public:
    using InputHandler = std::function<void(ByteView report)>;

    virtual ~HIDDevice() = default;

    virtual const HIDProperties& properties() const = 0;
    // Unique among the present devices; a device that comes back gets a new one. 0 when unknown.
    virtual std::uint64_t registryID() const = 0;

    // Opens without taking the device from others.
    virtual IOReturn open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // One output report, report ID byte first; an empty report is kIOReturnBadArgument.
    virtual IOReturn setReport(ByteView report) = 0;
    // The caller passes length >= 1; the data start with the report ID.
    virtual HIDFeatureReport featureReport(std::uint8_t id, std::size_t length) = 0;
    // Delivers every input report to handler on thread until stopReading();
    // a second call replaces the first. The thread must outlive the reading.
    virtual void startReading(HIDRunLoopThread& thread, InputHandler handler) = 0;
    virtual void stopReading() = 0;
    // Whether a USB device carries this interface.
    virtual bool hasUSBParent() const = 0;
    virtual USBDescriptors readUSBDescriptors() const = 0;
    // What a person can do about a failure of this device, in their language;
    // a backend that knows how access is granted names the step for this very
    // device. Nothing for most codes.
    virtual std::optional<std::string> accessHint(IOReturn code) const { return IOKitError::reason(code); }

    // Views of the properties.
    std::int64_t vendorID() const { return properties().vendorID.value_or(0); }
    std::int64_t productID() const { return properties().productID.value_or(0); }
    std::int64_t versionNumber() const { return properties().versionNumber.value_or(0); }
    std::int64_t locationID() const { return properties().locationID.value_or(0); }
    std::int64_t interfaceNumber() const { return properties().interfaceNumber.value_or(0); }
    const std::optional<std::string>& serialNumber() const { return properties().serialNumber; }
    const std::optional<Bytes>& reportDescriptor() const { return properties().reportDescriptor; }
    bool isBuiltIn() const { return properties().builtIn; }
    // The product name, else the manufacturer and product ID, else "HID VVVV:PPPP".
    std::string displayName() const;
    // "—" when absent.
    std::string manufacturerText() const;
    std::string transportText() const;
    // The application collections, or the single pair (0, 0) when there are none.
    std::vector<HIDUsagePair> usagePairs() const;
    // The size of the buffer input reports are read into: at least 64.
    std::size_t inputBufferSize() const;
    // Transport "USB" (any case) and a USB device above the interface.
    bool isUSB() const;
};

struct HIDHotPlugEvent {
    enum class Kind { added, removed };
    Kind kind = Kind::added;
    std::string node;  // the device node, such as /dev/hidraw3
};

// Keeps a hot-plug subscription alive; dropping it (on the owner's thread) ends it.
class HIDHotPlugWatch {
public:
    virtual ~HIDHotPlugWatch() = default;
};

class HIDPlatform {
public:
    using HotPlugHandler = std::function<void(const HIDHotPlugEvent&)>;

    struct WatchResult {
        std::unique_ptr<HIDHotPlugWatch> watch;  // none on failure
        IOReturn status = kIOReturnSuccess;
    };

    virtual ~HIDPlatform() = default;
    // Every HID interface present, in a stable order.
    virtual std::vector<std::shared_ptr<HIDDevice>> findAll() = 0;
    // Calls handler on thread for every HID interface that arrives or leaves,
    // while the watch lives; the thread must outlive the watch.
    virtual WatchResult watch(HIDRunLoopThread& thread, HotPlugHandler handler) = 0;
};

// The running system's HID devices; defined by the backend linked in.
std::shared_ptr<HIDPlatform> systemHIDPlatform();

}  // namespace tessavane
