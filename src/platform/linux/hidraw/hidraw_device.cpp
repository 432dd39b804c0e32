#include "platform/linux/hidraw/hidraw_device.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/hidraw/errno_status.h"
#include "platform/linux/hidraw/report_descriptor.h"
#include "platform/linux/hidraw/udev_rule.h"
#include "text/l.h"

namespace tessavane {

namespace {
// Reports taken from one device per wake-up, so a chatty device cannot starve the others.
constexpr int kReadsPerWake = 64;
}  // namespace

HidrawDevice::HidrawDevice(SysfsHIDInterface info) : info_(std::move(info)) {}

HidrawDevice::~HidrawDevice() {
    stopReading();
    close();
}

HidrawDevice::Handle::~Handle() { ::close(fd); }

std::shared_ptr<const HidrawDevice::Handle> HidrawDevice::handle() const {
    std::lock_guard lock(handleLock_);
    return handle_;
}

IOReturn HidrawDevice::open() {
    std::lock_guard lock(handleLock_);
    if (handle_) return kIOReturnSuccess;
    int fd = ::open(info_.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    bool writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // Reading alone still lets the device be watched; writes then say they are not allowed.
        int readError = errno;
        fd = ::open(info_.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) errno = readError;
    }
    if (fd < 0) return ioReturnFromErrno(errno);
    handle_ = std::make_shared<const Handle>(fd, writable);
    return kIOReturnSuccess;
}

void HidrawDevice::close() {
    if (scheduledOn_) stopReading();
    std::shared_ptr<const Handle> closing;
    {
        std::lock_guard lock(handleLock_);
        closing = std::move(handle_);
        handle_.reset();
    }
    // The descriptor is closed here, or by a write still under way once it returns.
}

IOReturn HidrawDevice::setReport(ByteView report) {
    if (report.empty()) return kIOReturnBadArgument;
    const auto open = handle();
    if (!open) return kIOReturnNotOpen;
    if (!open->writable) return kIOReturnNotPrivileged;
    ssize_t written;
    do written = ::write(open->fd, report.data(), report.size());
    while (written < 0 && errno == EINTR);
    if (written < 0) return ioReturnFromErrno(errno);
    return std::size_t(written) == report.size() ? kIOReturnSuccess : kIOReturnError;
}

HIDFeatureReport HidrawDevice::featureReport(std::uint8_t id, std::size_t length) {
    HIDFeatureReport result;
    const auto open = handle();
    if (!open) {
        result.status = kIOReturnNotOpen;
        return result;
    }
    length = std::clamp<std::size_t>(length, 1, 4096);
    Bytes buffer(length, 0);
    buffer[0] = id;
    int got = ::ioctl(open->fd, HIDIOCGFEATURE(length), buffer.data());
    if (got < 0) {
        result.status = ioReturnFromErrno(errno);
        return result;
    }
    buffer.resize(std::min<std::size_t>(std::size_t(got), length));
    result.data = std::move(buffer);
    return result;
}

void HidrawDevice::startReading(HIDRunLoopThread& thread, InputHandler handler) {
    stopReading();
    scheduledOn_ = &thread;
    thread.sync([&] {
        handler_ = std::move(handler);
        // The kernel's own largest report, whatever the descriptor says: a
        // report longer than it promised is passed on whole, and a descriptor
        // that promises gigabytes costs nothing.
        inputBuffer_.assign(kLargestHIDReport, 0);
        auto open = handle();
        if (open && thread.watch(open->fd, [this, &thread](std::uint32_t events) { onReadable(thread, events); }))
            watched_ = std::move(open);
    });
}

void HidrawDevice::stopReading() {
    auto* thread = scheduledOn_;
    if (!thread) return;
    scheduledOn_ = nullptr;
    thread->sync([&] {
        if (watched_) thread->unwatch(watched_->fd);
        watched_.reset();
        handler_ = nullptr;
        inputBuffer_ = Bytes();
    });
}

void HidrawDevice::onReadable(HIDRunLoopThread& thread, std::uint32_t events) {
    for (int i = 0; i < kReadsPerWake; ++i) {
        if (!watched_) return;
        ssize_t got = ::read(watched_->fd, inputBuffer_.data(), inputBuffer_.size());
        if (got > 0) {
            if (handler_) handler_(ByteView(inputBuffer_.data(), std::size_t(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && !(events & (EPOLLHUP | EPOLLERR))) return;
        // The device went away (ENODEV) or hung up: stop polling it, the
        // hot-plug watch tells the owner.
        thread.unwatch(watched_->fd);
        watched_.reset();
        return;
    }
}

USBDescriptors HidrawDevice::readUSBDescriptors() const { return readUSBDescriptorsFile(info_.usbDevice); }

std::optional<std::string> HidrawDevice::accessHint(IOReturn code) const {
    if (code != kIOReturnNotPrivileged && code != kIOReturnNotPermitted) return IOKitError::reason(code);
    const auto vendor = vendorID();
    const auto product = productID();
    // Over Bluetooth the USB attributes above the node are the adapter's, not the controller's.
    const bool usb = strcasecmp(transportText().c_str(), "USB") == 0;
    return L::t("hidraw.accessRule", udevRuleLine(vendor, product, usb), udevRulePath(vendor, product));
}

}  // namespace tessavane
