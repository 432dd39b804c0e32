#include "platform/fake/fake_hid.h"

#include <algorithm>
#include <chrono>

#include <zlib.h>

namespace tessavane {

namespace {

// Eight fixed bytes, then three 16-bit values passed to appendLE, then four fixed bytes; with two
// bytes per appendLE call the total is 8 + 6 + 4 = 18, the value of the first byte. The casts keep
// only the low 16 bits of each ID.
Bytes deviceDescriptor(std::int64_t vendorID, std::int64_t productID) {
    Bytes d{18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64};
    appendLE(d, std::uint16_t(vendorID));
    appendLE(d, std::uint16_t(productID));
    appendLE(d, std::uint16_t(0x0100));
    d.insert(d.end(), {1, 2, 0, 1});
    return d;
}

// The four fixed blocks are 9, 9, 9 and 7 bytes long. Byte 2 is then set to the total, 34, so the
// length field follows any change to a block, as long as the total fits in the one byte written
// here.
Bytes configurationDescriptor() {
    // One configuration with one HID interface.
    Bytes c{9, 0x02, 0, 0, 1, 1, 0, 0xC0, 250};
    c.insert(c.end(), {9, 0x04, 0, 0, 1, 0x03, 0, 0, 0});
    c.insert(c.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0, 0});
    c.insert(c.end(), {7, 0x05, 0x81, 0x03, 64, 0, 1});
    c[2] = std::uint8_t(c.size());
    return c;
}

// Thirteen bytes, with the usage page and usage each cut to one byte by the casts; usb() pairs
// this with a maximum input report size of 1.
Bytes applicationDescriptor(HIDUsagePair usage) {
    // One application collection with one input byte.
    return {0x05, std::uint8_t(usage.page), 0x09, std::uint8_t(usage.usage), 0xA1, 0x01, 0x75,
            0x08, 0x95,                     0x01, 0x81,                      0x02, 0xC0};
}

// What a DualSense on Bluetooth declares: the short input report it starts
// with, the full input report and the output report (78 bytes each with
// their CRC), and the feature reports the program reads.
Bytes bluetoothDualSenseDescriptor() {
    return {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,
            0x85, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x35, 0x15, 0x00, 0x26, 0xFF, 0x00,
            0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x20, 0x95, 0x05, 0x81, 0x02,
            0x85, 0x31, 0x09, 0x21, 0x95, 0x4D, 0x81, 0x02,
            0x85, 0x31, 0x09, 0x22, 0x95, 0x4D, 0x91, 0x02,
            0x85, 0x05, 0x09, 0x23, 0x95, 0x28, 0xB1, 0x02,
            0x85, 0x09, 0x09, 0x24, 0x95, 0x13, 0xB1, 0x02,
            0x85, 0x20, 0x09, 0x25, 0x95, 0x3F, 0xB1, 0x02, 0xC0};
}

// A feature report as it comes over Bluetooth: its last four bytes are the
// CRC-32 of 0xA3 and the bytes before them.
void sealFeature(Bytes& report) {
    // The report needs at least four bytes; the callers here pass 20, 41 and 64. zlib's crc32
    // continues from a previous value, so feeding the 0xA3 byte and then the body gives the CRC of
    // both together without building a copy. The result is stored low byte first.
    const std::uint8_t prefix = 0xA3;
    uLong crc = crc32(crc32(0L, Z_NULL, 0), &prefix, 1);
    crc = crc32(crc, report.data(), uInt(report.size() - 4));
    for (std::size_t i = 0; i < 4; ++i) report[report.size() - 4 + i] = std::uint8_t(crc >> (8 * i));
}

}  // namespace

FakeHIDDevice::FakeHIDDevice(HIDProperties properties, std::uint64_t registryID)
    : properties_(std::move(properties)), registryID_(registryID) {}

FakeHIDDevice::~FakeHIDDevice() = default;

// Fields not set here keep their HIDProperties defaults. The USB descriptors are assigned after
// construction because the constructor takes only properties, and hasUSBParent() is true through
// the member's default.
std::shared_ptr<FakeHIDDevice> FakeHIDDevice::usb(std::uint64_t registryID, std::int64_t vendorID,
                                                  std::int64_t productID, std::string product, HIDUsagePair usage,
                                                  std::int64_t locationID) {
    HIDProperties p;
    p.vendorID = vendorID;
    p.productID = productID;
    p.versionNumber = 0x0100;
    p.product = std::move(product);
    p.transport = "USB";
    p.locationID = locationID;
    p.usagePairs = {usage};
    p.reportDescriptor = applicationDescriptor(usage);
    p.maxInputReportSize = 1;
    p.maxOutputReportSize = 0;
    p.maxFeatureReportSize = 0;
    p.interfaceNumber = 0;
    auto device = std::make_shared<FakeHIDDevice>(std::move(p), registryID);
    device->descriptors_.device = deviceDescriptor(vendorID, productID);
    device->descriptors_.configuration = configurationDescriptor();
    return device;
}

std::shared_ptr<FakeHIDDevice> FakeHIDDevice::dualSense(std::uint64_t registryID, std::int64_t locationID,
                                                        std::int64_t interfaceNumber,
                                                        std::optional<std::string> serial) {
    // Starting from usb() brings the device and configuration descriptors along. The lines below
    // then widen the report sizes and add the feature reports, with {1, 5} passed as the usage
    // page and usage.
    auto device = usb(registryID, 0x054C, 0x0CE6, "DualSense Wireless Controller", {1, 5}, locationID);
    auto& p = device->properties_;
    p.manufacturer = "Sony Interactive Entertainment";
    p.serialNumber = std::move(serial);
    p.interfaceNumber = interfaceNumber;
    p.maxInputReportSize = 64;
    p.maxOutputReportSize = 48;
    p.maxFeatureReportSize = 64;
    // Each feature report is zero-filled apart from its ID in byte 0. For example, report 0x09 is
    // 0x09 followed by 19 zeros.
    for (auto [id, length] : {std::pair<std::uint8_t, std::size_t>{0x20, 64}, {0x09, 20}, {0x05, 41}}) {
        Bytes data(length, 0);
        data[0] = id;
        device->featureReports_[id] = HIDFeatureReport{std::move(data), kIOReturnSuccess};
    }
    return device;
}

std::shared_ptr<FakeHIDDevice> FakeHIDDevice::bluetoothDualSense(std::uint64_t registryID, std::int64_t locationID,
                                                                 std::string address) {
    // Built from scratch rather than through usb(), so no USB descriptors are stored. usbParent_
    // is cleared below, so readUSBDescriptors() answers with its error.
    HIDProperties p;
    p.vendorID = 0x054C;
    p.productID = 0x0CE6;
    p.product = "DualSense Wireless Controller";
    p.transport = "Bluetooth";
    p.serialNumber = std::move(address);
    p.locationID = locationID;
    p.usagePairs = {{1, 5}};
    p.reportDescriptor = bluetoothDualSenseDescriptor();
    p.maxInputReportSize = 78;
    p.maxOutputReportSize = 78;
    p.maxFeatureReportSize = 64;
    p.interfaceNumber = 0;
    auto device = std::make_shared<FakeHIDDevice>(std::move(p), registryID);
    device->usbParent_ = false;
    for (auto [id, length] : {std::pair<std::uint8_t, std::size_t>{0x20, 64}, {0x09, 20}, {0x05, 41}}) {
        Bytes data(length, 0);
        data[0] = id;
        // Something in every byte the CRC leaves, so a translation that loses one shows.
        for (std::size_t i = 1; i + 4 < length; ++i) data[i] = std::uint8_t(id + i);
        // Example for report 0x09 with 20 bytes: bytes 1 to 15 hold 0x0A to 0x18, and bytes 16 to
        // 19 are then overwritten with the CRC.
        sealFeature(data);
        device->featureReports_[id] = HIDFeatureReport{std::move(data), kIOReturnSuccess};
    }
    return device;
}

// Every attempt is counted, failed ones too, so openCount() sees retries. A scripted failure
// leaves open_ as it was and lasts until failOpen(kIOReturnSuccess). Opens do not nest: a second
// open succeeds and changes nothing, and one close() ends it.
IOReturn FakeHIDDevice::open() {
    std::lock_guard guard(lock_);
    ++opens_;
    if (openStatus_ != kIOReturnSuccess) return openStatus_;
    open_ = true;
    return kIOReturnSuccess;
}

// Reading is stopped first and outside the lock, because stopReading() takes the lock itself and
// waits on the reader's thread. Only after that is the device marked closed, so deliverInput()
// refuses from then on.
void FakeHIDDevice::close() {
    stopReading();
    std::lock_guard guard(lock_);
    open_ = false;
}

bool FakeHIDDevice::isOpen() const {
    std::lock_guard guard(lock_);
    return open_;
}

IOReturn FakeHIDDevice::setReport(ByteView report) {
    // An empty report is refused before any other check, even on a closed device.
    if (report.empty()) return kIOReturnBadArgument;
    std::unique_lock guard(lock_);
    if (!open_) return kIOReturnNotOpen;
    // The checks run in order: closed, then a scripted write failure, then the hold, so a held
    // write is never taken on a closed or failing device.
    if (writeStatus_ != kIOReturnSuccess) return writeStatus_;
    // Only one write takes the hold, because holdNext_ is cleared here. wait_for releases the lock
    // while waiting, so close(), releaseWrite() and the observers can run meanwhile. A
    // releaseWrite() made before this point does not free the write, because holding_ is set true
    // here afterwards.
    if (holdNext_) {
        holdNext_ = false;
        holding_ = true;
        ++writesUnderWay_;
        // Bounded, so a test that forgets to release cannot hang.
        writeReleased_.wait_for(guard, std::chrono::seconds(10), [this] { return !holding_; });
        // Cleared again in case the wait ended by its timeout.
        holding_ = false;
        --writesUnderWay_;
    }
    // The write is recorded even if the device was closed during the hold, because open_ is not
    // checked again.
    writes_.emplace_back(report.begin(), report.end());
    return kIOReturnSuccess;
}

void FakeHIDDevice::holdNextWrite() {
    std::lock_guard guard(lock_);
    holdNext_ = true;
}

void FakeHIDDevice::releaseWrite() {
    {
        std::lock_guard guard(lock_);
        holding_ = false;
    }
    // The notify comes after the lock is released, so the woken writer can take the lock at once.
    writeReleased_.notify_all();
}

int FakeHIDDevice::writesUnderWay() const {
    std::lock_guard guard(lock_);
    return writesUnderWay_;
}

// Every request is logged, including those on a closed device or for an unknown ID. A closed
// device gives kIOReturnNotOpen and an unknown ID gives kIOReturnUnsupported, both with no data. A
// report set by failFeatureReport() returns its status with empty data.
HIDFeatureReport FakeHIDDevice::featureReport(std::uint8_t id, std::size_t length) {
    std::lock_guard guard(lock_);
    featureReads_.push_back(id);
    if (!open_) return {{}, kIOReturnNotOpen};
    auto it = featureReports_.find(id);
    if (it == featureReports_.end()) return {{}, kIOReturnUnsupported};
    auto result = it->second;
    // Data is cut but never padded: with 64 bytes stored, a request for 10 returns the first 10
    // and a request for 100 returns all 64.
    if (result.data.size() > length) result.data.resize(length);
    return result;
}

void FakeHIDDevice::startReading(HIDRunLoopThread& thread, InputHandler handler) {
    // Stopping first syncs with the previous thread and drops its handler. A fresh shared_ptr on
    // each start means tasks posted for an earlier reading hold a weak_ptr that no longer locks.
    // Reading may start on a closed device, but deliverInput() refuses until the device is open.
    stopReading();
    std::lock_guard guard(lock_);
    thread_ = &thread;
    handler_ = std::make_shared<InputHandler>(std::move(handler));
}

void FakeHIDDevice::stopReading() {
    // The thread and handler are taken and cleared under the lock, but sync runs without it, so a
    // handler on that thread can call back into this device without blocking against the waiting
    // caller. Resetting handler_ drops its owner here, so queued reports that have not locked it
    // yet are skipped.
    HIDRunLoopThread* thread;
    {
        std::lock_guard guard(lock_);
        thread = thread_;
        thread_ = nullptr;
        handler_.reset();
    }
    // Let a report already handed to the thread finish before the caller goes on.
    if (thread) thread->sync([] {});
}

bool FakeHIDDevice::hasUSBParent() const {
    std::lock_guard guard(lock_);
    return usbParent_;
}

USBDescriptors FakeHIDDevice::readUSBDescriptors() const {
    std::lock_guard guard(lock_);
    // Without a parent, both descriptors are empty and the message says why. With a parent, a copy
    // of descriptors_ is returned, whatever it holds.
    if (!usbParent_) return {std::nullopt, std::nullopt, "no parent IOUSBHostDevice"};
    return descriptors_;
}

void FakeHIDDevice::failOpen(IOReturn status) {
    std::lock_guard guard(lock_);
    openStatus_ = status;
}

void FakeHIDDevice::failWrites(IOReturn status) {
    std::lock_guard guard(lock_);
    writeStatus_ = status;
}

void FakeHIDDevice::setUSBParent(bool present) {
    std::lock_guard guard(lock_);
    usbParent_ = present;
}

void FakeHIDDevice::setDescriptors(USBDescriptors descriptors) {
    std::lock_guard guard(lock_);
    descriptors_ = std::move(descriptors);
}

// The data is stored as given and no CRC is added, so a report in Bluetooth form must carry its
// own.
void FakeHIDDevice::setFeatureReport(std::uint8_t id, Bytes data) {
    std::lock_guard guard(lock_);
    featureReports_[id] = HIDFeatureReport{std::move(data), kIOReturnSuccess};
}

void FakeHIDDevice::failFeatureReport(std::uint8_t id, IOReturn status) {
    std::lock_guard guard(lock_);
    featureReports_[id] = HIDFeatureReport{{}, status};
}

// True means only that the report was posted. If reading stops or restarts before the task runs,
// the weak_ptr no longer locks and the report is dropped; an empty handler function is skipped
// too.
bool FakeHIDDevice::deliverInput(Bytes report) {
    HIDRunLoopThread* thread;
    std::weak_ptr<InputHandler> handler;
    {
        std::lock_guard guard(lock_);
        if (!open_ || !thread_ || !handler_) return false;
        thread = thread_;
        handler = handler_;
    }
    thread->post([handler, report = std::move(report)] {
        if (auto h = handler.lock(); h && *h) (*h)(report);
    });
    return true;
}

std::vector<Bytes> FakeHIDDevice::writes() const {
    std::lock_guard guard(lock_);
    return writes_;
}

int FakeHIDDevice::openCount() const {
    std::lock_guard guard(lock_);
    return opens_;
}

std::vector<std::uint8_t> FakeHIDDevice::featureReads() const {
    std::lock_guard guard(lock_);
    return featureReads_;
}

bool FakeHIDDevice::isReading() const {
    std::lock_guard guard(lock_);
    return thread_ != nullptr;
}

// The watch holds a reference to its platform, so the platform must outlive it. Erasing the entry
// drops the map's owner of the handler, so events still queued for this watch are skipped once no
// announce() in progress holds a copy.
class FakeHIDPlatform::Watch final : public HIDHotPlugWatch {
public:
    Watch(FakeHIDPlatform& platform, std::uint64_t id) : platform_(platform), id_(id) {}
    ~Watch() override {
        std::lock_guard guard(platform_.lock_);
        platform_.watchers_.erase(id_);
    }

private:
    FakeHIDPlatform& platform_;
    std::uint64_t id_;
};

// A snapshot: devices added later are not in it.
std::vector<std::shared_ptr<HIDDevice>> FakeHIDPlatform::findAll() {
    std::lock_guard guard(lock_);
    return {devices_.begin(), devices_.end()};
}

// A failure set by failWatch() applies to one call only and is reset here. Watch IDs count up from
// 1 and are never reused, so a destroyed watch cannot erase a newer one.
HIDPlatform::WatchResult FakeHIDPlatform::watch(HIDRunLoopThread& thread, HotPlugHandler handler) {
    std::lock_guard guard(lock_);
    if (watchStatus_ != kIOReturnSuccess) {
        auto status = watchStatus_;
        watchStatus_ = kIOReturnSuccess;
        return {nullptr, status};
    }
    auto id = nextWatch_++;
    watchers_[id] = Watcher{&thread, std::make_shared<HotPlugHandler>(std::move(handler))};
    return {std::make_unique<Watch>(*this, id), kIOReturnSuccess};
}

void FakeHIDPlatform::announce(const HIDHotPlugEvent& event) {
    // The watchers are copied under the lock and posted to outside it. A watch created during this
    // call is not told, and each event runs on the thread of the watch that receives it.
    std::vector<Watcher> watchers;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, watcher] : watchers_) watchers.push_back(watcher);
    }
    for (auto& watcher : watchers) {
        std::weak_ptr<HotPlugHandler> handler = watcher.handler;
        watcher.thread->post([handler, event] {
            if (auto h = handler.lock()) (*h)(event);
        });
    }
}

void FakeHIDPlatform::add(std::shared_ptr<FakeHIDDevice> device) {
    // The event is built before the device is moved into the list. Duplicate registry IDs are not
    // checked, and remove() later takes out every device with that ID.
    HIDHotPlugEvent event{HIDHotPlugEvent::Kind::added, "fake:" + std::to_string(device->registryID())};
    {
        std::lock_guard guard(lock_);
        devices_.push_back(std::move(device));
    }
    announce(event);
}

// An unknown ID changes nothing and announces nothing. Otherwise every device with the ID is
// removed and one removal event is sent.
void FakeHIDPlatform::remove(std::uint64_t registryID) {
    {
        std::lock_guard guard(lock_);
        auto it = std::remove_if(devices_.begin(), devices_.end(),
                                 [&](const auto& d) { return d->registryID() == registryID; });
        if (it == devices_.end()) return;
        devices_.erase(it, devices_.end());
    }
    announce({HIDHotPlugEvent::Kind::removed, "fake:" + std::to_string(registryID)});
}

// Only an arrival is announced, for the new device. For example, replace(7, a device with ID 9)
// removes device 7 silently and sends one added event for "fake:9". If no device has the old ID,
// this acts as add().
void FakeHIDPlatform::replace(std::uint64_t registryID, std::shared_ptr<FakeHIDDevice> device) {
    HIDHotPlugEvent event{HIDHotPlugEvent::Kind::added, "fake:" + std::to_string(device->registryID())};
    {
        std::lock_guard guard(lock_);
        std::erase_if(devices_, [&](const auto& d) { return d->registryID() == registryID; });
        devices_.push_back(std::move(device));
    }
    announce(event);
}

// Returns the first device with the ID, or nullptr if none has it.
std::shared_ptr<FakeHIDDevice> FakeHIDPlatform::device(std::uint64_t registryID) const {
    std::lock_guard guard(lock_);
    for (const auto& d : devices_)
        if (d->registryID() == registryID) return d;
    return nullptr;
}

void FakeHIDPlatform::failWatch(IOReturn status) {
    std::lock_guard guard(lock_);
    watchStatus_ = status;
}

// Counts the watches not yet destroyed.
std::size_t FakeHIDPlatform::watchCount() const {
    std::lock_guard guard(lock_);
    return watchers_.size();
}

}  // namespace tessavane
