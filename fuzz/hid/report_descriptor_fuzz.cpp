// Report descriptors come from whatever device is plugged in.
#include <cstdint>
#include <cstdlib>

#include "platform/linux/hidraw/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto summary = tessavane::summarizeReportDescriptor(tessavane::ByteView(data, size));
    // Every application collection needs at least two bytes of descriptor.
    if (summary.applications.size() > size / 2 + 1) std::abort();
    // No size beyond what a device can send is ever reported.
    for (auto reported : {summary.maxInputReportSize, summary.maxOutputReportSize, summary.maxFeatureReportSize})
        if (reported > tessavane::kLargestHIDReport) std::abort();
    return 0;
}
