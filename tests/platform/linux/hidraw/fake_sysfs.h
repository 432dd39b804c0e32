#pragma once

// A sysfs tree and /dev folder in a temporary directory, laid out the way the
// kernel lays out hidraw nodes: class/hidraw links into devices/, each node
// below its hid device, USB ones below their interface and device.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace tessavane::testing {

struct FakeUSBDevice {
    std::string path;  // below devices/, such as "pci0000:00/0000:00:14.0/usb3/3-2"
    std::string idVendor, idProduct, bcdDevice;
    unsigned busnum = 3;
    std::string devpath;  // port path, such as "2" or "1.4"
    std::optional<std::string> manufacturer{}, product{}, serial{};
    std::string removable = "removable";
    std::optional<std::string> connectType{};
    std::optional<Bytes> descriptors{};
};

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();

    const std::filesystem::path& sysfs() const { return sysfs_; }
    const std::filesystem::path& dev() const { return dev_; }

    void addUSBDevice(const FakeUSBDevice& device);
    // A hid device with one hidraw node. parent is below devices/ (a USB
    // interface folder, a Bluetooth link, an I2C client); interfaceNumber
    // makes the parent a USB interface.
    void addHID(const std::string& parent, std::optional<int> interfaceNumber, const std::string& hidName,
                const std::string& hidID, const std::string& name, const std::string& uniq, const Bytes& descriptor,
                int hidrawNumber);
    // The device node as a FIFO, so reads and writes go somewhere.
    std::filesystem::path makeFifoNode(int hidrawNumber);

    // The tree of the tests: a DualSense on USB with three HID interfaces, a
    // USB keyboard, a Bluetooth pad behind a USB Bluetooth adapter, an I2C
    // touchpad and a keyboard on a hard-wired USB port.
    static void populate(FakeSysfs& tree);

private:
    std::filesystem::path base_, sysfs_, dev_;
};

// Report descriptors of the tree's devices.
Bytes dualSenseDescriptor();
Bytes keyboardDescriptor();
Bytes touchpadDescriptor();
Bytes dualSenseUSBDescriptors();  // device descriptor followed by configuration 0

}  // namespace tessavane::testing
