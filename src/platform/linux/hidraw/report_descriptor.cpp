/*
 * Reads a HID report descriptor item by item, in one pass, to find its top-level application
 * collections and the byte size of its largest input, output and feature reports. Global items
 * update a Globals record that Push and Pop save and restore. Local Usage and Usage Minimum items
 * are held only until the next main item. Each Input, Output or Feature item adds report size
 * times report count bits to a per-kind, per-report-ID total, and after the walk those totals
 * become byte counts.
 */
#include "platform/linux/hidraw/report_descriptor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace tessavane {
namespace {

enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };

// Main item tags.
constexpr unsigned kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC;
// Global item tags.
constexpr unsigned kUsagePage = 0x0, kReportSize = 0x7, kReportID = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB;
// Local item tags.
constexpr unsigned kUsage = 0x0, kUsageMinimum = 0x1;

constexpr unsigned kApplicationCollection = 1;
constexpr std::size_t kMaxPushDepth = 32;
// No real report is anywhere near this; it keeps sums of hostile counts finite.
constexpr std::uint64_t kMaxReportBits = std::uint64_t(1) << 40;

// The global state in effect for the next main item; Push copies it onto a stack and Pop restores
// it.
struct Globals {
    std::uint32_t usagePage = 0;
    std::uint64_t reportSize = 0;
    std::uint64_t reportCount = 0;
    std::uint8_t reportID = 0;
};

struct Usage {
    std::uint32_t value;
    bool extended;  // a four-byte usage carries its own page in the high half
};

}  // namespace

// Malformed input clears wellFormed. The walk stops for a truncated item and goes on past the
// other faults, keeping what it has gathered either way.
HIDReportDescriptorSummary summarizeReportDescriptor(ByteView bytes) {
    HIDReportDescriptorSummary summary;
    Globals globals;
    std::vector<Globals> stack;
    std::optional<Usage> firstUsage;
    std::optional<Usage> usageMinimum;
    // Bit totals per report ID, one map per kind; index 0 is input, 1 output and 2 feature,
    // matching the kind computed for main items.
    std::array<std::map<std::uint8_t, std::uint64_t>, 3> bits;  // input, output, feature
    int depth = 0;

    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint8_t prefix = bytes[at++];
        // For a long item, the byte after the prefix is its data size and the next is its tag.
        // Both are skipped along with the data.
        if (prefix == 0xFE) {  // long item: size, tag, data; nothing we read is long
            if (bytes.size() - at < 2) {
                summary.wellFormed = false;
                break;
            }
            std::size_t size = bytes[at];
            at += 2;
            if (bytes.size() - at < size) {
                summary.wellFormed = false;
                break;
            }
            at += size;
            continue;
        }
        static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
        // The low two bits give the data size, with code 3 meaning four bytes. For example, prefix
        // 0x75 has size code 1, type 1 (global) and tag 7 (report size), so 0x75 0x08 sets the
        // report size to 8.
        std::size_t size = kSizes[prefix & 3];
        unsigned type = (prefix >> 2) & 3;
        unsigned tag = prefix >> 4;
        if (bytes.size() - at < size) {
            summary.wellFormed = false;
            break;
        }
        std::uint32_t data = 0;
        // Item data is little-endian; a one- or two-byte value is zero-extended into the 32-bit
        // word.
        for (std::size_t i = 0; i < size; ++i) data |= std::uint32_t(bytes[at + i]) << (8 * i);
        at += size;

        switch (type) {
            case kMain: {
                int kind = tag == kInput ? 0 : tag == kOutput ? 1 : tag == kFeature ? 2 : -1;
                if (kind >= 0) {
                    auto& total = bits[kind][globals.reportID];
                    // Size and count each fit in 32 bits, so their product fits in 64 bits. The
                    // caps at 2^40 keep the running total from overflowing.
                    std::uint64_t add = std::min(globals.reportSize * globals.reportCount, kMaxReportBits);
                    total = std::min(total + add, kMaxReportBits);
                } else if (tag == kCollection) {
                    // Only collections at nesting depth 0 whose type byte is Application are
                    // recorded. The usage comes from the first Usage item seen since the last main
                    // item, or failing that the first Usage Minimum.
                    if (depth == 0 && (data & 0xFF) == kApplicationCollection) {
                        auto usage = firstUsage ? firstUsage : usageMinimum;
                        HIDUsagePair pair{int(globals.usagePage & 0xFFFF), 0};
                        if (usage) {
                            pair.usage = int(usage->value & 0xFFFF);
                            // A four-byte usage replaces the Usage Page with its own high half, so
                            // 0x000D0004 gives page 0x0D, usage 4.
                            if (usage->extended) pair.page = int(usage->value >> 16);
                        }
                        summary.applications.push_back(pair);
                    }
                    ++depth;
                } else if (tag == kEndCollection) {
                    if (depth > 0)
                        --depth;
                    else
                        summary.wellFormed = false;
                }
                // Local items apply only to the main item that follows them, so every main item
                // clears them, including Input, Output and Feature.
                firstUsage.reset();
                usageMinimum.reset();
                break;
            }
            case kGlobal:
                switch (tag) {
                    case kUsagePage: globals.usagePage = data; break;
                    case kReportSize: globals.reportSize = data; break;
                    case kReportCount: globals.reportCount = data; break;
                    case kReportID:
                        // The ID is still stored, truncated to a byte, so later items keep being
                        // counted.
                        if (data == 0 || data > 0xFF) summary.wellFormed = false;
                        globals.reportID = std::uint8_t(data);
                        summary.usesReportIDs = true;
                        break;
                    case kPush:
                        // The stack is capped at 32 entries so a descriptor cannot grow it without
                        // bound.
                        if (stack.size() < kMaxPushDepth)
                            stack.push_back(globals);
                        else
                            summary.wellFormed = false;
                        break;
                    case kPop:
                        if (!stack.empty()) {
                            globals = stack.back();
                            stack.pop_back();
                        } else {
                            summary.wellFormed = false;
                        }
                        break;
                    default: break;
                }
                break;
            case kLocal:
                // Only the first Usage and first Usage Minimum between main items are kept; later
                // ones are ignored.
                if (tag == kUsage && !firstUsage) firstUsage = Usage{data, size == 4};
                if (tag == kUsageMinimum && !usageMinimum) usageMinimum = Usage{data, size == 4};
                break;
            // Type 3 is the reserved item type.
            default: summary.wellFormed = false; break;
        }
    }

    // When any Report ID item appeared, every report of every kind is counted one byte larger for
    // the ID byte.
    std::size_t idByte = summary.usesReportIDs ? 1 : 0;
    std::size_t* sizes[] = {&summary.maxInputReportSize, &summary.maxOutputReportSize, &summary.maxFeatureReportSize};
    for (int kind = 0; kind < 3; ++kind) {
        std::size_t largest = 0;
        for (const auto& [id, total] : bits[kind]) {
            if (total == 0) continue;
            // Bits round up to whole bytes. For example, 12 bits under report ID 2 give 2 bytes
            // plus the ID byte, 3 in all. IDs whose total is 0 are skipped, so a kind with only
            // empty items reports 0.
            largest = std::max<std::size_t>(largest, std::size_t((total + 7) / 8) + idByte);
        }
        if (largest > kLargestHIDReport) {
            summary.wellFormed = false;
            largest = 0;
        }
        *sizes[kind] = largest;
    }
    return summary;
}

}  // namespace tessavane
