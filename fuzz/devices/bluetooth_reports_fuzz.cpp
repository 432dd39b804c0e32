// Bluetooth reports come straight from the air, USB output reports from the PC.
// The first byte picks the model; the rest is the report.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "features/devices/bluetooth/bluetooth_reports.h"
#include "features/devices/bluetooth/wired_model.h"

using namespace tessavane;
using namespace tessavane::bluetooth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The next lines read data[0], so an empty input is skipped.
    if (size < 1) return 0;
    // data[0] % 4 picks one of these four products under vendor 0x054C; find must know each of
    // them, or the run aborts.
    static const std::int64_t products[] = {0x0CE6, 0x0DF2, 0x05C4, 0x09CC};
    const auto* model = WiredModel::find(0x054C, products[data[0] % 4]);
    if (!model) std::abort();
    // The model byte is not part of the report.
    const ByteView report(data + 1, size - 1);

    const auto input = inputToUSB(*model, report);
    // A translated report has the model's USB input length and ID, and the first
    // kBluetoothReportLength bytes it came from pass the CRC with the input prefix; any other
    // verdict must leave the report empty.
    if (input.verdict == Verdict::translated) {
        if (input.report.size() != model->usbInputLength() || input.report[0] != model->usbInputID()) std::abort();
        if (!hasValidCRC(kInputPrefix, report.first(kBluetoothReportLength))) std::abort();
    } else if (!input.report.empty()) {
        std::abort();
    }

    // An output is exactly one Bluetooth report with a valid CRC, whose bytes from 3 on repeat the
    // USB body after its ID byte, usbOutputLength() - 1 bytes.
    if (auto output = outputToBluetooth(*model, report, data[0])) {
        if (output->size() != kBluetoothReportLength || !hasValidCRC(kOutputPrefix, *output)) std::abort();
        const auto body = model->usbOutputLength() - 1;
        if (!std::equal(report.begin() + 1, report.begin() + 1 + body, output->begin() + 3)) std::abort();
    }

    // Each feature mapping is tried on the same bytes; only translated ones are checked.
    for (const auto& mapping : model->featureReports()) {
        const auto feature = featureToUSB(*model, mapping, report);
        if (feature.verdict != Verdict::translated) continue;
        if (feature.report.size() != mapping.usbLength || feature.report[0] != mapping.usbID) std::abort();
        if (!hasValidCRC(kFeaturePrefix, report.first(mapping.bluetoothLength))) std::abort();
    }
    return 0;
}
