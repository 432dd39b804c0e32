/*
 * Feeds hand-built report descriptors to summarizeReportDescriptor and checks the summary. It
 * covers whether the bytes parsed cleanly, whether report IDs are used, the top-level application
 * usages, and the largest input, output and feature reports in bytes. Broken or oversized input
 * must still yield every size that could be worked out.
 */
#include "platform/linux/hidraw/report_descriptor.h"

#include <gtest/gtest.h>

#include "fake_sysfs.h"

namespace tessavane {
namespace {

using testing::dualSenseDescriptor;
using testing::keyboardDescriptor;
using testing::touchpadDescriptor;

TEST(HidReportDescriptor, DualSenseSizesCountReportIDAndSurvivePushPop) {
    auto summary = summarizeReportDescriptor(dualSenseDescriptor());
    EXPECT_TRUE(summary.wellFormed);
    // Report ID items are present, so each report size counts one extra byte for the ID.
    EXPECT_TRUE(summary.usesReportIDs);
    EXPECT_EQ(summary.applications, (std::vector<HIDUsagePair>{{1, 5}}));
    // 64 is 1 ID byte plus 63 data bytes: 48 + 8 + 4 + 15 + 13 = 88 bits before the push and 52 ×
    // 8 after it. Output 2 is 47 + 1, and feature 0x20 is 63 + 1.
    EXPECT_EQ(summary.maxInputReportSize, 64u);
    EXPECT_EQ(summary.maxOutputReportSize, 48u);
    EXPECT_EQ(summary.maxFeatureReportSize, 64u);
}

TEST(HidReportDescriptor, BootKeyboardHasNoReportIDByte) {
    auto summary = summarizeReportDescriptor(keyboardDescriptor());
    EXPECT_TRUE(summary.wellFormed);
    EXPECT_FALSE(summary.usesReportIDs);
    EXPECT_EQ(summary.applications, (std::vector<HIDUsagePair>{{1, 6}}));
    // With no report ID item, no byte is added for an ID.
    EXPECT_EQ(summary.maxInputReportSize, 8u);
    EXPECT_EQ(summary.maxOutputReportSize, 1u);  // five LEDs and three bits of padding
    EXPECT_EQ(summary.maxFeatureReportSize, 0u);
}

TEST(HidReportDescriptor, EveryTopLevelApplicationCountsInOrderButNestedOnesDoNot) {
    auto summary = summarizeReportDescriptor(touchpadDescriptor());
    EXPECT_EQ(summary.applications, (std::vector<HIDUsagePair>{{0x0D, 5}, {1, 2}}));
    EXPECT_EQ(summary.maxInputReportSize, 32u);

    Bytes nested{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // mouse
                 0x09, 0x01, 0xA1, 0x00,              // pointer, physical
                 0x09, 0x06, 0xA1, 0x01, 0xC0,        // an application inside: not top level
                 0xC0, 0xC0};
    // Only the collection opened at depth zero is listed; the inner application is skipped.
    EXPECT_EQ(summarizeReportDescriptor(nested).applications, (std::vector<HIDUsagePair>{{1, 2}}));
}

TEST(HidReportDescriptor, FourByteUsageCarriesItsOwnPage) {
    Bytes extended{0x05, 0x0C,                          // consumer page set globally
                   0x0B, 0x05, 0x00, 0x01, 0x00,        // usage 0x0001:0005, extended
                   0xA1, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0};
    // The page inside the four-byte usage wins over the global consumer page.
    EXPECT_EQ(summarizeReportDescriptor(extended).applications, (std::vector<HIDUsagePair>{{1, 5}}));
    // Without a usage the collection still counts, with usage 0.
    Bytes bare{0x05, 0x0C, 0xA1, 0x01, 0xC0};
    // The page of a bare collection comes from the global usage page.
    EXPECT_EQ(summarizeReportDescriptor(bare).applications, (std::vector<HIDUsagePair>{{0x0C, 0}}));
}

TEST(HidReportDescriptor, BrokenInputIsSummarisedAsFarAsItGoes) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t input;
    };
    // Each case hits a different fault. input is what had been summed by then, with an ID byte
    // added once an ID item is seen; in the report ID 0 case that is 1 + 1.
    const Case cases[] = {
        {"item cut short", {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x26, 0xFF}, 4},
        {"end without collection", {0xC0, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, 1},
        {"pop without push", {0xB4, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, 2},
        {"reserved item type", {0x0C, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02}, 3},
        {"long item cut short", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xFE, 0x10, 0x00, 0x01}, 1},
        {"report ID 0", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, 2},
    };
    for (const auto& c : cases) {
        auto summary = summarizeReportDescriptor(c.bytes);
        EXPECT_FALSE(summary.wellFormed) << c.what;
        EXPECT_EQ(summary.maxInputReportSize, c.input) << c.what;
    }
}

TEST(HidReportDescriptor, ReportsLargerThanAHIDDeviceCanSendAreRefused) {
    struct Case {
        const char* what;
        Bytes descriptor;
        std::size_t input, output, feature;
        bool wellFormed;
    };
    const Case cases[] = {
        // Report size and count of 2^32 - 1 each, twice: 137 GB as the sums are capped.
        {"137 GB input", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02}, 0, 0, 0,
         false},
        // 8 bits × 16384: exactly the kernel's largest report, without a report ID.
        {"the largest report", {0x75, 0x08, 0x96, 0x00, 0x40, 0x81, 0x02}, 16384, 0, 0, true},
        // The same with a report ID byte is one byte too many.
        {"one byte over with its ID", {0x85, 0x01, 0x75, 0x08, 0x96, 0x00, 0x40, 0x81, 0x02}, 0, 0, 0, false},
        // A refused output leaves the sound input and feature sizes standing.
        {"huge output beside sound ones",
         {0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x97, 0x00, 0x00, 0x01, 0x00, 0x91, 0x02, 0x95, 0x10, 0xB1, 0x02}, 64, 0,
         16, false},
    };
    // A size over the limit is reported as 0 and clears wellFormed, while the other report kinds
    // keep their sizes.
    for (const auto& c : cases) {
        auto summary = summarizeReportDescriptor(c.descriptor);
        EXPECT_EQ(summary.maxInputReportSize, c.input) << c.what;
        EXPECT_EQ(summary.maxOutputReportSize, c.output) << c.what;
        EXPECT_EQ(summary.maxFeatureReportSize, c.feature) << c.what;
        EXPECT_EQ(summary.wellFormed, c.wellFormed) << c.what;
    }
    EXPECT_TRUE(summarizeReportDescriptor({}).applications.empty());
}

}  // namespace
}  // namespace tessavane
