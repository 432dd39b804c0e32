/*
 * Finds hidraw nodes and reports their arrival and removal. findAll lists hidraw entries either
 * through libudev or by reading class/hidraw under the sysfs root, sorts them by kernel number and
 * builds a HidrawDevice from each one's sysfs attributes. watch registers file descriptors on the
 * caller's run-loop thread. On the real /sys it uses two udev netlink monitors; when udev is not
 * used or cannot be set up, it uses an inotify descriptor on the /dev folder. The returned watch
 * object owns those descriptors and unregisters them through thread.sync before releasing them.
 */
#include "platform/linux/hidraw/hidraw_platform.h"

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/linux/hidraw/errno_status.h"
#include "platform/linux/hidraw/hidraw_device.h"
#include "platform/linux/hidraw/sysfs_hid.h"

namespace fs = std::filesystem;

namespace tessavane {
namespace {

// hidraw10 after hidraw9: the order the kernel made them in.
long hidrawNumber(const std::string& name) {
    // Any name not starting with "hidraw" gives -1. So does "hidraw" with no digits: from_chars
    // then fails and leaves number at -1. Digits are read up to the first non-digit, so "hidraw10"
    // gives 10.
    constexpr std::string_view prefix = "hidraw";
    if (name.rfind(prefix, 0) != 0) return -1;
    long number = -1;
    std::from_chars(name.data() + prefix.size(), name.data() + name.size(), number);
    return number;
}

// One hidraw entry found during a scan, kept with its kernel number so the list can be sorted
// before devices are built.
struct Found {
    long number;
    fs::path hidrawPath;
    fs::path node;
};

// Sorting by number rather than by name matters: sorted as text, hidraw10 would come before
// hidraw2.
void sortFound(std::vector<Found>& found) {
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
}

// Owns the udev context and its monitors once watch succeeds; the monitor handlers on the thread
// hold raw monitor pointers that this object keeps alive.
class UdevWatch final : public HIDHotPlugWatch {
public:
    // removals may be none.
    UdevWatch(HIDRunLoopThread& thread, udev* context, udev_monitor* monitor, udev_monitor* removals)
        : thread_(thread), udev_(context), monitor_(monitor), removals_(removals) {}
    // The descriptors are unwatched on the loop thread before the monitors are unreferenced.
    // Otherwise a handler could still call readUdevEvents on a monitor already freed.
    ~UdevWatch() override {
        thread_.sync([this] {
            thread_.unwatch(udev_monitor_get_fd(monitor_));
            if (removals_) thread_.unwatch(udev_monitor_get_fd(removals_));
        });
        udev_monitor_unref(monitor_);
        if (removals_) udev_monitor_unref(removals_);
        udev_unref(udev_);
    }

private:
    HIDRunLoopThread& thread_;
    udev* udev_;
    udev_monitor* monitor_;
    udev_monitor* removals_;
};

// Owns the inotify descriptor registered with the thread.
class InotifyWatch final : public HIDHotPlugWatch {
public:
    InotifyWatch(HIDRunLoopThread& thread, int fd) : thread_(thread), fd_(fd) {}
    // Unwatching first, then closing, keeps the thread from polling a number the system may
    // already have handed to another open.
    ~InotifyWatch() override {
        thread_.sync([this] { thread_.unwatch(fd_); });
        ::close(fd_);
    }

private:
    HIDRunLoopThread& thread_;
    int fd_;
};

}  // namespace

HidrawPlatform::HidrawPlatform(fs::path sysfsRoot, fs::path devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

// Any other sysfs root, such as a test tree, is scanned by listing its class/hidraw folder
// instead.
bool HidrawPlatform::usesUdev() const { return sysfsRoot_ == "/sys"; }

// Returns null when the sysfs attributes cannot be read or lack HID_ID; both finders skip such
// entries.
std::shared_ptr<HIDDevice> HidrawPlatform::make(const fs::path& hidrawPath, const fs::path& node) const {
    auto info = readSysfsHID(sysfsRoot_, hidrawPath, node);
    if (!info) return nullptr;
    return std::make_shared<HidrawDevice>(std::move(*info));
}

std::vector<std::shared_ptr<HIDDevice>> HidrawPlatform::findAll() {
    return usesUdev() ? findWithUdev() : findListed();
}

std::vector<std::shared_ptr<HIDDevice>> HidrawPlatform::findListed() const {
    std::vector<Found> found;
    std::error_code error;
    // With the error_code overload a missing class/hidraw folder yields no entries, and an empty
    // list, instead of throwing.
    for (const auto& entry : fs::directory_iterator(sysfsRoot_ / "class" / "hidraw", error)) {
        auto name = entry.path().filename().string();
        // The node path is built from the devRoot and the entry's name, without checking that it
        // exists.
        if (auto number = hidrawNumber(name); number >= 0) found.push_back({number, entry.path(), devRoot_ / name});
    }
    sortFound(found);
    std::vector<std::shared_ptr<HIDDevice>> devices;
    for (const auto& f : found)
        if (auto device = make(f.hidrawPath, f.node)) devices.push_back(std::move(device));
    return devices;
}

std::vector<std::shared_ptr<HIDDevice>> HidrawPlatform::findWithUdev() const {
    udev* context = udev_new();
    // Without a udev context the plain sysfs listing is used, so findAll still returns the
    // devices.
    if (!context) return findListed();
    std::vector<Found> found;
    if (udev_enumerate* enumerate = udev_enumerate_new(context)) {
        udev_enumerate_add_match_subsystem(enumerate, "hidraw");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            const char* syspath = udev_list_entry_get_name(entry);
            udev_device* device = udev_device_new_from_syspath(context, syspath);
            if (!device) continue;
            const char* sysname = udev_device_get_sysname(device);
            const char* devnode = udev_device_get_devnode(device);
            std::string name = sysname ? sysname : "";
            auto number = hidrawNumber(name);
            // syspath is copied into the path here, before the enumeration that owns the string is
            // released. When udev has no devnode for the device, the node is assumed to be
            // devRoot/name.
            if (number >= 0) found.push_back({number, syspath, devnode ? fs::path(devnode) : devRoot_ / name});
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    sortFound(found);
    std::vector<std::shared_ptr<HIDDevice>> devices;
    for (const auto& f : found)
        if (auto device = make(f.hidrawPath, f.node)) devices.push_back(std::move(device));
    return devices;
}

namespace {

// Watches fd on the thread; errno when that fails.
int watchOnThread(HIDRunLoopThread& thread, int fd, HIDRunLoopThread::FDHandler handler) {
    // errno is read inside the lambda, on the loop thread, right after watch fails. EBADF stands
    // in when watch failed without setting errno, so a failure never reads as 0.
    int error = 0;
    thread.sync([&] {
        if (!thread.watch(fd, std::move(handler))) error = errno ? errno : EBADF;
    });
    return error;
}

// removalsOnly: the kernel's own events, of which only removals are passed on.
void readUdevEvents(udev_monitor* monitor, const HIDPlatform::HotPlugHandler& handler, bool removalsOnly) {
    // At most 64 devices are taken per call; any more stay queued in the monitor's socket for a
    // later call.
    for (int i = 0; i < 64; ++i) {
        udev_device* device = udev_monitor_receive_device(monitor);
        if (!device) return;
        const char* action = udev_device_get_action(device);
        const char* devnode = udev_device_get_devnode(device);
        HIDHotPlugEvent event;
        // Any action other than "remove", such as "add" or "change", is reported as added. An
        // event without a devnode carries an empty node.
        event.kind = action && std::strcmp(action, "remove") == 0 ? HIDHotPlugEvent::Kind::removed
                                                                  : HIDHotPlugEvent::Kind::added;
        event.node = devnode ? devnode : "";
        udev_device_unref(device);
        // The udev monitor passes removals on as well, so a handler may see the same node removed
        // twice and must accept that.
        if (removalsOnly && event.kind != HIDHotPlugEvent::Kind::removed) continue;
        handler(event);
    }
}

void readInotifyEvents(int fd, const fs::path& devRoot, const HIDPlatform::HotPlugHandler& handler) {
    // The buffer is aligned for inotify_event because records are read from it in place.
    alignas(inotify_event) char buffer[4096];
    for (int i = 0; i < 64; ++i) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        // Each record is a fixed header followed by len bytes of padded, NUL-terminated name. The
        // loop stops before a header that would not fit entirely in what was read.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            auto* raw = reinterpret_cast<inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + raw->len;
            std::string name = raw->len ? raw->name : "";
            if (hidrawNumber(name) < 0) continue;
            HIDHotPlugEvent event;
            // Deletions and moves out count as removed. Creations, moves in and attribute changes
            // count as added, so a node whose permissions change is announced again.
            event.kind = raw->mask & (IN_DELETE | IN_MOVED_FROM) ? HIDHotPlugEvent::Kind::removed
                                                                 : HIDHotPlugEvent::Kind::added;
            event.node = (devRoot / name).string();
            handler(event);
        }
    }
}

}  // namespace

// The udev path is tried first when usesUdev holds. Any failure in setting up the main monitor
// releases what was made and falls through to inotify without setting a status.
HIDPlatform::WatchResult HidrawPlatform::watch(HIDRunLoopThread& thread, HotPlugHandler handler) {
    WatchResult result;
    if (usesUdev()) {
        // udev announces a node once its rules (permissions above all) are applied.
        udev* context = udev_new();
        // The "udev" source sends an event only after udev has processed the device.
        udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
        if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) >= 0 &&
            udev_monitor_enable_receiving(monitor) >= 0 &&
            watchOnThread(thread, udev_monitor_get_fd(monitor),
                          [monitor, handler](std::uint32_t) { readUdevEvents(monitor, handler, false); }) == 0) {
            // A device that leaves needs no rules applied: the kernel's event says so at once,
            // while udev's may come a second later on a busy machine. Best effort.
            udev_monitor* removals = udev_monitor_new_from_netlink(context, "kernel");
            // removals stays null if it could not be created. If it was created but cannot be
            // filtered, enabled or watched, it is released and set to null, and the watch goes on
            // without it.
            if (removals && (udev_monitor_filter_add_match_subsystem_devtype(removals, "hidraw", nullptr) < 0 ||
                             udev_monitor_enable_receiving(removals) < 0 ||
                             watchOnThread(thread, udev_monitor_get_fd(removals), [removals, handler](std::uint32_t) {
                                 readUdevEvents(removals, handler, true);
                             }) != 0)) {
                udev_monitor_unref(removals);
                removals = nullptr;
            }
            // Ownership of context and both monitors passes to the UdevWatch, which keeps them
            // alive as long as the handlers registered on the thread may use them.
            result.watch = std::make_unique<UdevWatch>(thread, context, monitor, removals);
            return result;
        }
        // The monitor was not registered with the thread if we got here, so it can be released
        // directly.
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
        // No udev here (a container, say): watch the nodes themselves.
    }
    // Non-blocking so readInotifyEvents can drain the descriptor and stop when read returns
    // nothing more.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        result.status = ioReturnFromErrno(errno);
        return result;
    }
    int error = 0;
    // Only the devRoot folder itself is watched; readInotifyEvents ignores names that are not
    // hidraw entries.
    if (inotify_add_watch(fd, devRoot_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB) < 0)
        error = errno;
    else
        error = watchOnThread(thread, fd, [fd, devRoot = devRoot_, handler](std::uint32_t) {
            readInotifyEvents(fd, devRoot, handler);
        });
    // On failure the descriptor is closed here, since no watch object owns it yet, and the errno
    // becomes the returned status.
    if (error) {
        result.status = ioReturnFromErrno(error);
        ::close(fd);
        return result;
    }
    result.watch = std::make_unique<InotifyWatch>(thread, fd);
    return result;
}

}  // namespace tessavane
