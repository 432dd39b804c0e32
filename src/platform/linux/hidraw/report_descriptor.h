#pragma once

// What the rest of the program needs from a HID report descriptor: the
// device's application collections and the size of its largest reports.

#include <cstddef>
#include <vector>

#include "common/bytes.h"
#include "platform/hid.h"

namespace tessavane {

// The largest report the kernel hands over (HID_MAX_BUFFER_SIZE), report ID
// byte included; a descriptor that declares more is not believed.
inline constexpr std::size_t kLargestHIDReport = 16384;

struct HIDReportDescriptorSummary {
    std::vector<HIDUsagePair> applications;  // top-level application collections, in order
    // Bytes of the largest report of each kind, report ID byte included; 0
    // when there is none or the descriptor declares one beyond kLargestHIDReport.
    std::size_t maxInputReportSize = 0;
    std::size_t maxOutputReportSize = 0;
    std::size_t maxFeatureReportSize = 0;
    bool usesReportIDs = false;
    // False when the bytes ended inside an item, held a malformed one or
    // declared a report larger than a device can send; what was read up to
    // there is still summarised.
    bool wellFormed = true;
};

HIDReportDescriptorSummary summarizeReportDescriptor(ByteView descriptor);

}  // namespace tessavane
