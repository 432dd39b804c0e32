#include "features/devices/bluetooth/bluetooth_reports.h"

#include <algorithm>

#include <zlib.h>

namespace tessavane::bluetooth {

namespace {

// Where the state bytes begin behind the report ID: the DualSense's full
// report has one header byte before them (a sequence tag), the DualShock 4's
// two (its rate and flags).
struct BluetoothLayout {
    std::uint8_t reportID;
    std::size_t inputState;  // first state byte of the input report
    std::size_t outputBody;  // first byte of the output report's body
};

BluetoothLayout layout(Family family) {
    switch (family) {
        case Family::dualSense: return {0x31, 2, 3};
        case Family::dualShock4: return {0x11, 3, 3};
    }
    return {0x31, 2, 3};
}

// Output header bytes behind the report ID.
// DualSense: sequence tag (high nibble), then 0x10, which marks a report
// whose body follows.
constexpr std::uint8_t kDualSenseOutputTag = 0x10;
// DualShock 4: HID payload present (0x80), CRC present (0x40) and the input
// report interval in milliseconds (low six bits); no audio.
constexpr std::uint8_t kDualShock4OutputControl = 0xC0 | 4;

constexpr std::size_t kCRCLength = 4;

// The DualShock 4 keeps its gyro calibration ranges in another order on each
// link: on Bluetooth the three "plus" values, then the three "minus" ones; on
// USB plus and minus per axis (pitch, yaw, roll). Six 16-bit values from byte 7.
void reorderDualShock4Calibration(Bytes& usb) {
    constexpr std::size_t kFirst = 7;
    if (usb.size() < kFirst + 12) return;
    const Bytes bluetooth(usb.begin() + kFirst, usb.begin() + kFirst + 12);
    constexpr std::size_t kFrom[6] = {0, 3, 1, 4, 2, 5};
    for (std::size_t slot = 0; slot < 6; ++slot) {
        usb[kFirst + 2 * slot] = bluetooth[2 * kFrom[slot]];
        usb[kFirst + 2 * slot + 1] = bluetooth[2 * kFrom[slot] + 1];
    }
}

}  // namespace

std::uint32_t crc32(std::uint8_t prefix, ByteView bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, &prefix, 1);
    // zlib takes at most uInt bytes a call; reports are far smaller, but a caller may not be.
    while (!bytes.empty()) {
        const auto chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = ::crc32(crc, bytes.data(), uInt(chunk));
        bytes = bytes.subspan(chunk);
    }
    return std::uint32_t(crc);
}

bool hasValidCRC(std::uint8_t prefix, ByteView report) {
    if (report.size() < kCRCLength) return false;
    const auto body = report.first(report.size() - kCRCLength);
    return crc32(prefix, body) == readLE<std::uint32_t>(report, body.size());
}

void sealCRC(std::uint8_t prefix, Bytes& report) {
    if (report.size() < kCRCLength) return;
    const auto at = report.size() - kCRCLength;
    const auto crc = crc32(prefix, ByteView(report).first(at));
    for (std::size_t i = 0; i < kCRCLength; ++i) report[at + i] = std::uint8_t(crc >> (8 * i));
}

Translation inputToUSB(const WiredModel& model, ByteView bluetooth) {
    const auto bt = layout(model.family);
    if (bluetooth.empty() || bluetooth[0] != bt.reportID) return {Verdict::notForwarded, {}};
    if (bluetooth.size() < kBluetoothReportLength) return {Verdict::tooShort, {}};
    const auto report = bluetooth.first(kBluetoothReportLength);
    if (!hasValidCRC(kInputPrefix, report)) return {Verdict::badCRC, {}};

    Bytes usb(model.usbInputLength(), 0);
    usb[0] = model.usbInputID();
    const auto state = usb.size() - 1;
    std::copy_n(report.begin() + bt.inputState, state, usb.begin() + 1);
    return {Verdict::translated, std::move(usb)};
}

std::optional<Bytes> outputToBluetooth(const WiredModel& model, ByteView usb, std::uint8_t sequence) {
    if (usb.size() < model.usbOutputLength() || usb[0] != model.usbOutputID()) return std::nullopt;
    const auto bt = layout(model.family);
    Bytes report(kBluetoothReportLength, 0);
    report[0] = bt.reportID;
    if (model.family == Family::dualSense) {
        report[1] = std::uint8_t((sequence & 0x0F) << 4);
        report[2] = kDualSenseOutputTag;
    } else {
        report[1] = kDualShock4OutputControl;
        report[2] = 0;
    }
    const auto body = model.usbOutputLength() - 1;
    std::copy_n(usb.begin() + 1, body, report.begin() + bt.outputBody);
    sealCRC(kOutputPrefix, report);
    return report;
}

Translation featureToUSB(const WiredModel& model, const FeatureMapping& mapping, ByteView bluetooth) {
    if (bluetooth.empty() || bluetooth[0] != mapping.bluetoothID) return {Verdict::notForwarded, {}};
    if (bluetooth.size() < mapping.bluetoothLength || mapping.bluetoothLength <= kCRCLength)
        return {Verdict::tooShort, {}};
    const auto report = bluetooth.first(mapping.bluetoothLength);
    if (!hasValidCRC(kFeaturePrefix, report)) return {Verdict::badCRC, {}};

    Bytes usb(mapping.usbLength, 0);
    if (usb.empty()) return {Verdict::notForwarded, {}};
    usb[0] = mapping.usbID;
    const auto body = std::min(mapping.usbLength, mapping.bluetoothLength - kCRCLength) - 1;
    std::copy_n(report.begin() + 1, body, usb.begin() + 1);
    if (model.family == Family::dualShock4 && mapping.usbID == 0x02) reorderDualShock4Calibration(usb);
    return {Verdict::translated, std::move(usb)};
}

}  // namespace tessavane::bluetooth
