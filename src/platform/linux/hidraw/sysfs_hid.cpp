/*
 * Builds a SysfsHIDInterface for one hidraw entry from sysfs alone. The hidraw entry is resolved
 * to its HID device, whose uevent HID_ID gives bus, vendor and product, and whose directory name
 * gives the kernel's sequence number for the registry ID. Its report_descriptor is summarised for
 * usages and report sizes. A device on the USB bus is then tied to the USB device above it for
 * strings, version and a location packed from bus and port path. Other devices take their name and
 * serial from uevent and a location hashed from their parent path. readUSBDescriptorsFile splits
 * that USB device's descriptors attribute into device and configuration parts.
 */
#include "platform/linux/hidraw/sysfs_hid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <string_view>
#include <system_error>

#include "platform/linux/hidraw/errno_status.h"
#include "platform/linux/hidraw/report_descriptor.h"

namespace fs = std::filesystem;

namespace tessavane {
namespace {

// Sysfs attributes are small; anything larger is not what we look for.
constexpr std::size_t kMaxAttribute = 64 * 1024;

// An empty file gives an empty string, not nothing. The limit is checked before each append, so up
// to one buffer past it may be read before the final trim.
std::optional<std::string> readFile(const fs::path& path, std::size_t limit = kMaxAttribute) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // errno is saved around close so that a caller such as readUSBDescriptorsFile sees the
            // read's error, not close's.
            int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (got == 0 || text.size() >= limit) break;
        text.append(buffer, std::size_t(got));
    }
    ::close(fd);
    if (text.size() > limit) text.resize(limit);
    return text;
}

// A text attribute without its trailing newline; nothing when absent or empty.
std::optional<std::string> readText(const fs::path& path) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
    if (text->empty()) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> parseNumber(std::string_view text, int base) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // The 0x prefix is dropped only when a digit may follow it. Parsing stops at the first invalid
    // character, so "12ab" in base 10 gives 12, while text with no leading digit or a value beyond
    // 64 bits gives nothing.
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> readNumber(const fs::path& path, int base) {
    auto text = readText(path);
    if (!text) return std::nullopt;
    return parseNumber(*text, base);
}

// Each KEY=VALUE line becomes an entry. The value is everything after the first '=', so it may
// itself contain '='. Lines without '=' are skipped, and emplace keeps the first of duplicate
// keys.
std::map<std::string, std::string> readUevent(const fs::path& dir) {
    std::map<std::string, std::string> values;
    auto text = readFile(dir / "uevent");
    if (!text) return values;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + start, end - start);
        if (auto eq = line.find('='); eq != std::string_view::npos)
            values.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        start = end + 1;
    }
    return values;
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The path below the sysfs root, so hashes of it do not depend on where the tree is.
std::string belowRoot(const fs::path& root, const fs::path& path) {
    std::error_code error;
    // The root is made canonical because the paths passed in come from fs::canonical; a root
    // reached through a symlink would otherwise fail to match.
    auto canonicalRoot = fs::weakly_canonical(root, error);
    auto rel = fs::relative(path, error ? root : canonicalRoot, error);
    // When relative fails, the full path is used, so the hash is still stable for that tree.
    return error ? path.string() : rel.string();
}

// Buses not listed here leave the transport empty.
std::optional<std::string> transportName(unsigned bus) {
    switch (bus) {
        case 0x03: return "USB";
        case 0x05: return "Bluetooth";
        case 0x06: return "Virtual";
        case 0x18: return "I2C";
        case 0x19: return "Host";
        case 0x1C: return "SPI";
        case 0x1F: return "ISHTP";
        case 0x20: return "AMD SFH";
        default: return std::nullopt;
    }
}

// Buses that only ever carry parts of the computer itself.
bool isInternalBus(unsigned bus) {
    switch (bus) {
        case 0x11:  // i8042
        case 0x18:  // I2C
        case 0x19:  // host
        case 0x1C:  // SPI
        case 0x1D:  // RMI
        case 0x1F:  // Intel sensor hub
        case 0x20:  // AMD sensor hub
            return true;
        default: return false;
    }
}

// The USB device above a HID device: the first ancestor that has the
// attributes of one, at most eight levels up.
std::optional<fs::path> findUSBDevice(const fs::path& hidDevice, std::optional<std::int64_t>& interfaceNumber) {
    fs::path current = hidDevice.parent_path();
    // has_relative_path becomes false at the filesystem root, ending the climb there even within
    // eight steps.
    for (int step = 0; step < 8 && current.has_relative_path(); ++step) {
        if (!interfaceNumber) {
            // The interface number is taken, in hex, from the first ancestor that has
            // bInterfaceNumber, and only if the caller had none.
            if (auto number = readNumber(current / "bInterfaceNumber", 16)) interfaceNumber = std::int64_t(*number);
        }
        // The first ancestor holding both idVendor and busnum is taken as the USB device.
        if (fs::exists(current / "idVendor") && fs::exists(current / "busnum")) return current;
        current = current.parent_path();
    }
    return std::nullopt;
}

}  // namespace

// Packs the bus into bits 24 to 31 and each dot-separated port into a 4-bit nibble from bit 20
// down. For example, bus 1 with port path "1.4" gives 0x01000000 | 1<<20 | 4<<16 = 0x01140000.
std::int64_t usbLocationID(unsigned busNumber, const std::string& portPath) {
    std::int64_t location = std::int64_t(busNumber & 0xFF) << 24;
    int shift = 20;
    std::size_t start = 0;
    while (start <= portPath.size()) {
        auto end = portPath.find('.', start);
        if (end == std::string::npos) end = portPath.size();
        auto port = parseNumber(std::string_view(portPath).substr(start, end - start), 10);
        // An empty or non-numeric segment, a port above 15 or a seventh level ends the packing.
        // The value so far is then ORed with the low 24 bits of the path's hash.
        if (!port || *port > 15 || shift < 0) return location | std::int64_t(fnv1a(portPath) & 0xFFFFFF);
        location |= std::int64_t(*port) << shift;
        shift -= 4;
        start = end + 1;
    }
    return location;
}

std::optional<SysfsHIDInterface> readSysfsHID(const fs::path& sysfsRoot, const fs::path& hidrawPath,
                                              const fs::path& node) {
    std::error_code error;
    // Canonicalising resolves the class/hidraw symlink into the device tree, so the parent paths
    // below point at real ancestors.
    auto entry = fs::canonical(hidrawPath, error);
    if (error) return std::nullopt;
    auto hidDevice = fs::canonical(entry / "device", error);
    // Without a device link, the HID device is assumed to be two levels above the hidraw entry.
    if (error) hidDevice = entry.parent_path().parent_path();

    auto uevent = readUevent(hidDevice);
    auto hidID = uevent.find("HID_ID");
    if (hidID == uevent.end()) return std::nullopt;
    // HID_ID is "BBBB:VVVVVVVV:PPPPPPPP" in hexadecimal.
    const std::string& id = hidID->second;
    auto first = id.find(':');
    // When the first colon is missing, the search also starts at npos and finds nothing, so the
    // check below returns nothing.
    auto second = id.find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    auto bus = parseNumber(std::string_view(id).substr(0, first), 16);
    auto vendor = parseNumber(std::string_view(id).substr(first + 1, second - first - 1), 16);
    auto product = parseNumber(std::string_view(id).substr(second + 1), 16);
    if (!bus || !vendor || !product) return std::nullopt;

    SysfsHIDInterface result;
    result.node = node;
    result.hidDevice = hidDevice;
    auto& p = result.properties;
    // Only the low 16 bits are kept: "0003:0000054C:00000CE6" gives bus 3, vendor 0x054C, product
    // 0x0CE6.
    p.vendorID = std::int64_t(*vendor & 0xFFFF);
    p.productID = std::int64_t(*product & 0xFFFF);
    p.transport = transportName(unsigned(*bus));
    p.builtIn = isInternalBus(unsigned(*bus));

    // The kernel numbers every HID device it creates ("0003:054C:0CE6.0007"),
    // so a device plugged in again gets a new number.
    auto name = hidDevice.filename().string();
    auto dot = name.rfind('.');
    auto sequence = dot == std::string::npos ? std::nullopt : parseNumber(std::string_view(name).substr(dot + 1), 16);
    // The sequence after the dot is hex and has 1 added so the ID is never 0; ".0007" gives 8.
    // Without one, the hash of the path below the sysfs root is used, with its low bit set so it
    // too is nonzero.
    result.registryID = sequence ? *sequence + 1 : (fnv1a(belowRoot(sysfsRoot, hidDevice)) | 1);

    // Only the applications and the three sizes are taken from the summary.
    if (auto descriptor = readFile(hidDevice / "report_descriptor")) {
        p.reportDescriptor = Bytes(descriptor->begin(), descriptor->end());
        auto summary = summarizeReportDescriptor(*p.reportDescriptor);
        p.usagePairs = summary.applications;
        p.maxInputReportSize = std::int64_t(summary.maxInputReportSize);
        p.maxOutputReportSize = std::int64_t(summary.maxOutputReportSize);
        p.maxFeatureReportSize = std::int64_t(summary.maxFeatureReportSize);
    }

    if (*bus == kBusUSB) result.usbDevice = findUSBDevice(hidDevice, p.interfaceNumber);
    if (result.usbDevice) {
        const auto& usb = *result.usbDevice;
        p.product = readText(usb / "product");
        p.manufacturer = readText(usb / "manufacturer");
        p.serialNumber = readText(usb / "serial");
        if (auto bcd = readNumber(usb / "bcdDevice", 16)) p.versionNumber = std::int64_t(*bcd);
        // A missing busnum counts as bus 0 and a missing devpath as port path "0", so a location
        // is still produced.
        auto busNumber = readNumber(usb / "busnum", 10).value_or(0);
        auto portPath = readText(usb / "devpath").value_or("0");
        p.locationID = usbLocationID(unsigned(busNumber), portPath);
        p.usbDevicePath = "/" + belowRoot(sysfsRoot, usb);
        // Firmware marks the ports wired to parts inside the case.
        auto removable = readText(usb / "removable");
        auto connectType = readText(usb / "port" / "connect_type");
        // These attributes can only turn builtIn on; an internal bus found earlier is never turned
        // off here.
        if (removable == "fixed" || connectType == "hardwired") p.builtIn = true;
    } else {
        auto hidName = uevent.find("HID_NAME");
        if (hidName != uevent.end() && !hidName->second.empty()) p.product = hidName->second;
        auto unique = uevent.find("HID_UNIQ");
        if (unique != uevent.end() && !unique->second.empty()) p.serialNumber = unique->second;
        // All HID devices of one connection (a Bluetooth link, say) hang below one parent.
        p.locationID = std::int64_t(fnv1a(belowRoot(sysfsRoot, hidDevice.parent_path())) & 0x7FFFFFFF) | 1;
    }
    return result;
}

USBDescriptors readUSBDescriptorsFile(const std::optional<fs::path>& usbDevice) {
    USBDescriptors result;
    if (!usbDevice) {
        result.error = "no parent IOUSBHostDevice";
        return result;
    }
    // errno is cleared first so that a stale value is not reported when the read fails without
    // setting it; ENOENT is used then.
    errno = 0;
    auto bytes = readFile(*usbDevice / "descriptors");
    if (!bytes) {
        int cause = errno ? errno : ENOENT;
        result.error = "descriptors: " + IOKitError::describe(ioReturnFromErrno(cause));
        return result;
    }
    // The device descriptor, then the configurations as the device sent them.
    constexpr std::size_t kDeviceLength = 18;
    if (bytes->size() >= kDeviceLength) result.device = Bytes(bytes->begin(), bytes->begin() + kDeviceLength);
    if (bytes->size() >= kDeviceLength + 4) {
        // The configuration's total length is the little-endian word at offsets 2 and 3 of the
        // descriptor after the 18 device bytes. For example, bytes 0x22 0x00 give 34, so bytes 18
        // to 51 become the configuration. Only that first configuration is kept, and only when it
        // lies wholly in the data.
        std::size_t total = std::uint8_t((*bytes)[kDeviceLength + 2]) | (std::uint8_t((*bytes)[kDeviceLength + 3]) << 8);
        if (total >= 9 && total <= 4096 && bytes->size() >= kDeviceLength + total)
            result.configuration = Bytes(bytes->begin() + kDeviceLength, bytes->begin() + kDeviceLength + total);
    }
    return result;
}

}  // namespace tessavane
