/*
 * Parses, prints and matches USB device identities, and converts them to and from JSON. parse
 * reads the colon-separated selector text, and description writes the same form back. selects and
 * isChosen decide whether a chosen identity covers a device that is present. The JSON pair and the
 * std::hash specialisation let identities be stored in the configuration and in hashed containers.
 */
#include "core/config/device_identity.h"

#include <charconv>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessavane {

namespace {

// Hex digits only: no "0x", no sign, no spaces; a USB ID has 16 bits.
std::optional<int> parseHex(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // For an int, from_chars accepts a leading '-', so that case is refused explicitly. A stray
    // character such as the G in "054G" leaves end short of the text and fails.
    if (ec != std::errc() || end != text.data() + text.size() || text.front() == '-') return std::nullopt;
    // A value past 16 bits, such as "10000", is refused; one too large for int has already failed
    // in from_chars.
    if (value > 0xFFFF) return std::nullopt;
    return value;
}

}  // namespace

DeviceIdentity DeviceIdentity::make(int vendorID, int productID, std::optional<std::string> serial) {
    if (serial && serial->empty()) serial.reset();
    return {vendorID, productID, std::move(serial)};
}

std::optional<DeviceIdentity> DeviceIdentity::parse(std::string_view selector) {
    // At most two splits: a serial may itself hold colons.
    std::vector<std::string_view> parts;
    std::string_view remaining = selector;
    // "054C:0CE6:A:B" splits into "054C", "0CE6" and "A:B". Text with no colon gives a single part
    // and is refused.
    while (parts.size() < 2) {
        auto colon = remaining.find(':');
        if (colon == std::string_view::npos) break;
        parts.push_back(remaining.substr(0, colon));
        remaining.remove_prefix(colon + 1);
    }
    parts.push_back(remaining);
    if (parts.size() < 2) return std::nullopt;
    auto vendor = parseHex(parts[0]);
    auto product = parseHex(parts[1]);
    if (!vendor || !product) return std::nullopt;
    std::optional<std::string> serial;
    // An empty serial after a third colon, as in "054C:0CE6:", counts as none, matching make.
    if (parts.size() == 3 && !parts[2].empty()) serial = std::string(parts[2]);
    return DeviceIdentity{*vendor, *product, std::move(serial)};
}

std::string DeviceIdentity::description() const {
    // Always at least four upper-case hex digits: 1356 and 3302 give "054C:0CE6", which parse
    // reads back.
    auto text = fmt::format("{:04X}:{:04X}", vendorID, productID);
    if (serial && !serial->empty()) text += ":" + *serial;
    return text;
}

bool DeviceIdentity::selects(const DeviceIdentity& device) const {
    // A chosen identity with a serial needs an equal serial on the device; one without a serial
    // matches any serial, including none.
    return vendorID == device.vendorID && productID == device.productID && (!serial || serial == device.serial);
}

bool isChosen(const std::set<DeviceIdentity>& selection, const DeviceIdentity& device) {
    for (const DeviceIdentity& chosen : selection)
        if (chosen.selects(device)) return true;
    return false;
}

void to_json(nlohmann::json& json, const DeviceIdentity& identity) {
    json = nlohmann::json{{"vendorID", identity.vendorID}, {"productID", identity.productID}};
    if (identity.serial) json["serial"] = *identity.serial;
}

void from_json(const nlohmann::json& json, DeviceIdentity& identity) {
    identity.vendorID = json.at("vendorID").get<int>();
    identity.productID = json.at("productID").get<int>();
    auto serial = json.find("serial");
    // A null serial reads as absent, just as to_json leaves an absent serial out.
    if (serial != json.end() && !serial->is_null())
        identity.serial = serial->get<std::string>();
    else
        identity.serial.reset();
}

}  // namespace tessavane

std::size_t std::hash<tessavane::DeviceIdentity>::operator()(const tessavane::DeviceIdentity& identity) const noexcept {
    // Mixes in the serial only when one is present, and operator== compares serials too, so equal
    // identities hash alike.
    std::size_t h = std::hash<int>()(identity.vendorID);
    h = h * 31 + std::hash<int>()(identity.productID);
    if (identity.serial) h = h * 31 + std::hash<std::string>()(*identity.serial);
    return h;
}
