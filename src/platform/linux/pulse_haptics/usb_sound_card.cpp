/*
 * Finds the sysfs path of the USB device behind a sound card, and parses hex USB IDs. The card's
 * sysfs path is tried first. If that gives nothing, the udev bus path is resolved through its PCI
 * controller's root hubs under the given sysfs root.
 */
#include "platform/linux/pulse_haptics/usb_sound_card.h"

#include <charconv>
#include <regex>
#include <system_error>
#include <vector>

namespace tessavane::platform::pulse {
namespace {

namespace fs = std::filesystem;

// A USB interface's sysfs name: bus-ports:configuration.interface ("3-1.4:1.0").
bool isUSBInterface(const std::string& name) {
    static const std::regex interface(R"(\d+-\d+(\.\d+)*:\d+\.\d+)");
    return std::regex_match(name, interface);
}

// Splits on '/', dropping empty elements, and rebuilds the path up to the first interface element,
// so "/devices/p/usb3/3-2/3-2:1.0/sound/card1" gives "/devices/p/usb3/3-2". Nothing comes back
// when no element is an interface or the first one is.
std::optional<std::string> fromSysfsPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    std::string device;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (isUSBInterface(parts[i])) return i == 0 ? std::nullopt : std::optional(device);
        device += "/" + parts[i];
    }
    return std::nullopt;
}

std::optional<std::string> fromBusPath(const std::string& busPath, const fs::path& sysfsRoot) {
    // Group 1 is the PCI address and group 2 the port chain; the trailing configuration.interface
    // must be there but is dropped. "pci-0000:00:14.0-usb-0:2:1.0" gives "0000:00:14.0" and "2".
    static const std::regex usbPort(R"((?:.*-)?pci-([0-9a-fA-F:.]+)-usb-\d+:(\d+(?:\.\d+)*):\d+\.\d+)");
    std::smatch m;
    if (!std::regex_match(busPath, m, usbPort)) return std::nullopt;
    std::error_code error;
    fs::path controller = fs::canonical(sysfsRoot / "bus" / "pci" / "devices" / m[1].str(), error);
    if (error) return std::nullopt;
    fs::path root = fs::canonical(sysfsRoot, error);
    if (error) return std::nullopt;
    // The port path leaves out the bus number; the controller's root hubs
    // (usbN) say which buses hang off it.
    for (const auto& hub : fs::directory_iterator(controller, error)) {
        std::string name = hub.path().filename().string();
        // Only usbN entries are root hubs; N is the bus number, so usb3 with port 2 looks for 3-2.
        if (name.rfind("usb", 0) != 0 || name.size() == 3) continue;
        fs::path device = hub.path() / (name.substr(3) + "-" + m[2].str());
        if (!fs::is_directory(device, error)) continue;
        // The device's real path must lie inside the canonical sysfs root; it is returned rooted
        // at "/", in the same form fromSysfsPath gives.
        fs::path below = fs::canonical(device, error).lexically_relative(root);
        if (error || below.empty() || *below.begin() == "..") continue;
        return "/" + below.generic_string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> usbDeviceOfSoundCard(const std::optional<std::string>& sysfsPath,
                                                const std::optional<std::string>& busPath,
                                                const fs::path& sysfsRoot) {
    if (sysfsPath) {
        if (auto device = fromSysfsPath(*sysfsPath)) return device;
    }
    if (busPath) return fromBusPath(*busPath, sysfsRoot);
    return std::nullopt;
}

std::optional<int> parseUSBID(std::string_view text) {
    // At most four characters may follow an optional 0x or 0X, and from_chars must consume them
    // all, so "0x054c" gives 1356 while "054g" or "12345" give nothing.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.empty() || text.size() > 4) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tessavane::platform::pulse
