#pragma once

// Translation between a controller's Bluetooth reports and the USB reports
// of the same model. Pure functions: no device, no state but what the caller
// passes in.
//
// On Bluetooth every report of these controllers ends in a CRC-32 (the
// common reflected polynomial, little-endian) computed over one prefix byte
// that names the HID transaction (0xA1 input, 0xA2 output, 0xA3 feature)
// followed by the report without its last four bytes. A report whose CRC
// does not match was damaged on the air and is never handed on.

#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "features/devices/bluetooth/wired_model.h"

namespace tessavane::bluetooth {

inline constexpr std::uint8_t kInputPrefix = 0xA1;
inline constexpr std::uint8_t kOutputPrefix = 0xA2;
inline constexpr std::uint8_t kFeaturePrefix = 0xA3;
// Every full report of these controllers on Bluetooth, CRC included.
inline constexpr std::size_t kBluetoothReportLength = 78;

// CRC-32 of the prefix byte followed by the bytes.
std::uint32_t crc32(std::uint8_t prefix, ByteView bytes);
// Whether the last four bytes hold the CRC of the prefix and the rest.
bool hasValidCRC(std::uint8_t prefix, ByteView report);
// Writes the CRC of the prefix and the rest into the last four bytes (at least four are there).
void sealCRC(std::uint8_t prefix, Bytes& report);

enum class Verdict {
    translated,
    // Not a report the USB form has (the short report a controller sends
    // before it is switched to the full one, or a report of another kind).
    notForwarded,
    // Shorter than its kind must be.
    tooShort,
    badCRC,
};

struct Translation {
    Verdict verdict = Verdict::notForwarded;
    Bytes report;  // the USB form; empty unless translated
};

// A Bluetooth input report in the USB input report layout of the model:
// the state bytes moved, the Bluetooth header and the CRC dropped.
Translation inputToUSB(const WiredModel& model, ByteView bluetooth);

// A USB output report of the model as its Bluetooth output report, tagged
// with the sequence number (only its low four bits count) and sealed.
// Nothing for a report the model does not take or one too short to be whole;
// a longer one is cut to the USB length.
std::optional<Bytes> outputToBluetooth(const WiredModel& model, ByteView usb, std::uint8_t sequence);

// A feature report read over Bluetooth in its USB form: checked, without
// the CRC, at the USB report's ID and length.
Translation featureToUSB(const WiredModel& model, const FeatureMapping& mapping, ByteView bluetooth);

}  // namespace tessavane::bluetooth
