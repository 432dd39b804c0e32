/*
 * Builds a throwaway sysfs and /dev tree under a fresh temporary folder, so the hidraw code can be
 * tested without hardware. The constructor makes the empty class/hidraw and dev folders.
 * addUSBDevice writes a USB device's attribute files, addHID writes a hid device below a parent
 * folder and links its hidraw entry both ways, and makeFifoNode creates the matching /dev node.
 * populate calls these in a fixed order to lay out the shared test tree, and the descriptor
 * functions return the bytes those files hold.
 */
#include "fake_sysfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tessavane::testing {
namespace {

// Missing parent folders are created first, since attributes sit deep in paths that may not exist
// yet. The stream is a temporary, so the file is closed at the end of the statement.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

FakeSysfs::FakeSysfs() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer;
    // base_ then holds the unique folder it chose.
    std::string pattern = (fs::temp_directory_path() / "tessavane-sysfs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    base_ = pattern;
    sysfs_ = base_ / "sys";
    dev_ = base_ / "dev";
    // class/hidraw must exist before addHID links nodes into it; folders below devices/ are made
    // on demand by write.
    fs::create_directories(sysfs_ / "class" / "hidraw");
    fs::create_directories(dev_);
}

FakeSysfs::~FakeSysfs() {
    // The error_code overload keeps the destructor from throwing if removal fails, for example
    // when a test already deleted part of the tree.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

void FakeSysfs::addUSBDevice(const FakeUSBDevice& d) {
    // Values end in a newline as sysfs files do. Optional attributes are written only when set, so
    // tests can see how a missing file is handled.
    auto dir = sysfs_ / "devices" / d.path;
    write(dir / "idVendor", d.idVendor + "\n");
    write(dir / "idProduct", d.idProduct + "\n");
    write(dir / "bcdDevice", d.bcdDevice + "\n");
    write(dir / "busnum", std::to_string(d.busnum) + "\n");
    write(dir / "devpath", d.devpath + "\n");
    write(dir / "removable", d.removable + "\n");
    if (d.manufacturer) write(dir / "manufacturer", *d.manufacturer + "\n");
    if (d.product) write(dir / "product", *d.product + "\n");
    if (d.serial) write(dir / "serial", *d.serial + "\n");
    if (d.connectType) write(dir / "port" / "connect_type", *d.connectType + "\n");
    if (d.descriptors) writeBytes(dir / "descriptors", *d.descriptors);
}

void FakeSysfs::addHID(const std::string& parent, std::optional<int> interfaceNumber, const std::string& hidName,
                       const std::string& hidID, const std::string& name, const std::string& uniq,
                       const Bytes& descriptor, int hidrawNumber) {
    auto parentDir = sysfs_ / "devices" / parent;
    // Only a USB interface parent gets bInterfaceNumber, as two lowercase hex digits and a
    // newline, so 3 becomes "03".
    if (interfaceNumber) {
        char text[8];
        std::snprintf(text, sizeof text, "%02x\n", *interfaceNumber);
        write(parentDir / "bInterfaceNumber", text);
    }
    auto hid = parentDir / hidName;
    write(hid / "uevent", "DRIVER=hid-generic\nHID_ID=" + hidID + "\nHID_NAME=" + name + "\nHID_PHYS=phys\nHID_UNIQ=" +
                              uniq + "\nMODALIAS=hid:x\n");
    writeBytes(hid / "report_descriptor", descriptor);
    // The entry is named after its number, and its dev file puts that number after the colon, so
    // node 4 writes "243:4".
    auto node = "hidraw" + std::to_string(hidrawNumber);
    auto entry = hid / "hidraw" / node;
    write(entry / "dev", "243:" + std::to_string(hidrawNumber) + "\n");
    // The links come after write has made the entry folder: device points back at the hid folder,
    // and class/hidraw/hidrawN resolves into devices/ as the header describes.
    fs::create_directory_symlink(hid, entry / "device");
    fs::create_directory_symlink(entry, sysfs_ / "class" / "hidraw" / node);
}

fs::path FakeSysfs::makeFifoNode(int hidrawNumber) {
    // Throws if the FIFO cannot be made, which includes a node of that number already existing, so
    // each number can be made once per tree.
    auto node = dev_ / ("hidraw" + std::to_string(hidrawNumber));
    if (mkfifo(node.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    return node;
}

// The pad's report descriptor uses report IDs and a push/pop pair, so the parser's saved global
// state is exercised.
Bytes dualSenseDescriptor() {
    return {
        0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,  // Generic Desktop, Game Pad, application
        0x85, 0x01,                          // report 1
        0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x35, 0x09, 0x33, 0x09, 0x34,
        0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x06, 0x81, 0x02,  // sticks and triggers: 6 bytes
        0x06, 0x00, 0xFF, 0x09, 0x20, 0x95, 0x01, 0x81, 0x02,              // counter
        0x05, 0x01, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x75, 0x04, 0x95, 0x01, 0x81, 0x42,  // hat, 4 bits
        0x05, 0x09, 0x19, 0x01, 0x29, 0x0F, 0x25, 0x01, 0x75, 0x01, 0x95, 0x0F, 0x81, 0x02,  // 15 buttons
        0x06, 0x00, 0xFF, 0x09, 0x21, 0x95, 0x0D, 0x81, 0x02,              // 13 bits to the byte
        0xA4,                                                              // push
        0x09, 0x22, 0x75, 0x08, 0x95, 0x34, 0x81, 0x02,                    // 52 vendor bytes
        0xB4,                                                              // pop: back to 1-bit fields
        0x85, 0x02, 0x09, 0x23, 0x75, 0x08, 0x95, 0x2F, 0x91, 0x02,        // output 2: 47 bytes
        0x85, 0x05, 0x09, 0x33, 0x95, 0x28, 0xB1, 0x02,                    // feature 5: 40 bytes
        0x85, 0x09, 0x09, 0x34, 0x95, 0x13, 0xB1, 0x02,                    // feature 9: 19 bytes
        0x85, 0x20, 0x09, 0x26, 0x95, 0x3F, 0xB1, 0x02,                    // feature 0x20: 63 bytes
        0xC0,
    };
}

Bytes keyboardDescriptor() {
    return {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
        0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
        0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
        0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
    };
}

// Two top-level application collections, each with its own report ID, so a summary must list both
// applications.
Bytes touchpadDescriptor() {
    return {
        0x05, 0x0D, 0x09, 0x05, 0xA1, 0x01,  // Digitizer, touch pad
        0x85, 0x04, 0x75, 0x08, 0x95, 0x1F, 0x81, 0x02, 0xC0,
        0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Generic Desktop, mouse
        0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0,
    };
}

Bytes dualSenseUSBDescriptors() {
    Bytes bytes{18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 0x4C, 0x05, 0xE6, 0x0C, 0x00, 0x01, 1, 2, 0, 1};
    Bytes configuration{9, 0x02, 0, 0, 4, 1, 0, 0xC0, 250};
    for (std::uint8_t i = 0; i < 4; ++i) configuration.insert(configuration.end(), {9, 0x04, i, 0, 0, 0x01, 1, 0, 0});
    // The length of configuration 0 is patched in after all four interface descriptors are
    // appended: 9 + 4 × 9 = 45. Readers then stop before the second configuration.
    configuration[2] = std::uint8_t(configuration.size());
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    // A second configuration follows in the file; only the first is configuration 0.
    bytes.insert(bytes.end(), {9, 0x02, 9, 0, 0, 2, 0, 0xC0, 250});
    return bytes;
}

void FakeSysfs::populate(FakeSysfs& tree) {
    const std::string xhci = "pci0000:00/0000:00:14.0/usb3";
    const FakeUSBDevice pad{.path = xhci + "/3-2",
                            .idVendor = "054c",
                            .idProduct = "0ce6",
                            .bcdDevice = "0100",
                            .busnum = 3,
                            .devpath = "2",
                            .manufacturer = "Sony Interactive Entertainment",
                            .product = "DualSense Wireless Controller",
                            .descriptors = dualSenseUSBDescriptors()};
    tree.addUSBDevice(pad);
    // Its interfaces in the order the kernel numbered their hidraw nodes.
    const int padInterfaces[] = {3, 0, 2};
    // Hid folder suffixes run .0001 to .0003 and hidraw numbers 0 to 2 in loop order, so hidraw0
    // is interface 3, hidraw1 interface 0 and hidraw2 interface 2.
    for (int n = 0; n < 3; ++n) {
        const int interface = padInterfaces[n];
        tree.addHID(pad.path + "/3-2:1." + std::to_string(interface), interface,
                    "0003:054C:0CE6.000" + std::to_string(n + 1), "0003:0000054C:00000CE6",
                    "Sony Interactive Entertainment DualSense Wireless Controller", "", dualSenseDescriptor(), n);
    }

    // The keyboard sits behind a hub, on port 1 then port 4, which gives its two-level devpath;
    // its descriptors file holds only a device descriptor.
    const FakeUSBDevice keyboard{
        .path = xhci + "/3-1/3-1.4",
        .idVendor = "046d",
        .idProduct = "c31c",
        .bcdDevice = "6400",
        .busnum = 3,
        .devpath = "1.4",
        .manufacturer = "Logitech",
        .product = "USB Keyboard",
        .serial = "KB-0042",
        .descriptors = Bytes{18, 0x01, 0x10, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x1C, 0xC3, 0x00, 0x64, 1, 2, 3, 1}};
    tree.addUSBDevice(keyboard);
    tree.addHID(keyboard.path + "/3-1.4:1.0", 0, "0003:046D:C31C.0004", "0003:0000046D:0000C31C",
                "Logitech USB Keyboard", "KB-0042", keyboardDescriptor(), 3);

    // A DualShock 4 over Bluetooth, through a USB Bluetooth adapter.
    const FakeUSBDevice adapter{.path = xhci + "/3-7",
                                .idVendor = "8087",
                                .idProduct = "0026",
                                .bcdDevice = "0002",
                                .devpath = "7",
                                .removable = "fixed"};
    // The adapter has no string files. The pad's hid folder sits below the Bluetooth link with no
    // interface number, so its parents include a USB device that is not its own.
    tree.addUSBDevice(adapter);
    tree.addHID(adapter.path + "/3-7:1.0/bluetooth/hci0/hci0:256", std::nullopt, "0005:054C:05C4.0005",
                "0005:0000054C:000005C4", "Wireless Controller", "a4:ae:12:34:56:78", dualSenseDescriptor(), 4);

    // The laptop's touchpad on I2C.
    tree.addHID("platform/AMDI0010:01/i2c-1/i2c-ELAN0001:00", std::nullopt, "0018:04F3:3195.0006",
                "0018:000004F3:00003195", "ELAN0001:00 04F3:3195", "", touchpadDescriptor(), 5);

    // The laptop's keyboard, wired to an internal USB port.
    const FakeUSBDevice internal{.path = xhci + "/3-5",
                                 .idVendor = "048d",
                                 .idProduct = "c101",
                                 .bcdDevice = "0003",
                                 .devpath = "5",
                                 .product = "ITE Device(8910)",
                                 .removable = "unknown",
                                 .connectType = "hardwired"};
    // This keyboard has no descriptors file and a hardwired connect_type; the touchpad above it
    // has no USB device at all.
    tree.addUSBDevice(internal);
    tree.addHID(internal.path + "/3-5:1.0", 0, "0003:048D:C101.0007", "0003:0000048D:0000C101",
                "ITE Tech. Inc. ITE Device(8910)", "", keyboardDescriptor(), 6);
}

}  // namespace tessavane::testing
