/*
 * Pins down the 24-byte packet header: a fixed byte layout, a decode/encode round trip for every
 * packet type with all flag bits set, and a set of single-byte corruptions and short inputs that
 * decoding must refuse. Each case starts from the same sample header and changes one thing.
 */
#include <gtest/gtest.h>

#include "core/wire/header.h"

namespace tessavane::Wire {
namespace {

Header sample() { return Header{PacketType::deviceInput, Flags::muted, 0x0102030405060708ULL, 0xA1B2C3D4, 0x11223344}; }

TEST(WireHeader, EncodesTheDocumentedLayout) {
    const auto bytes = sample().encoded();
    // Four magic bytes, version 1, the type code (deviceInput is 6), flags as a little-endian
    // 16-bit value (muted is 1), then the 64-bit and two 32-bit fields, all little-endian.
    const std::array<std::uint8_t, 24> expected{0x54, 0x56, 0x4E, 0x31, 1,    6,    0x01, 0x00,
                                                0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                                0xD4, 0xC3, 0xB2, 0xA1, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(bytes, expected);
}

TEST(WireHeader, DecodesWhatItEncodesForEveryType) {
    for (int code = 1; code <= 14; ++code) {
        auto header = sample();
        header.type = PacketType(code);
        // Every flag bit is set, so decoding must keep bits that name no known flag.
        header.flags = Flags(0xFFFF);
        const auto bytes = header.encoded();
        Bytes longer(bytes.begin(), bytes.end());
        longer.push_back(0xEE);  // bytes after the header are not looked at
        EXPECT_EQ(Header::decode(bytes), header) << code;
        EXPECT_EQ(Header::decode(longer), header) << code;
    }
}

TEST(WireHeader, RejectsMalformedHeaders) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    };
    // Only type codes 1 to 14 and version 1 are accepted, and each magic byte is compared exactly,
    // case included.
    const Case cases[] = {
        {"type 0", 5, 0},         {"type 15", 5, 15},       {"type 255", 5, 255},
        {"version 2", 4, 2},      {"version 0", 4, 0},      {"magic byte 0", 0, 'X'},
        {"magic byte 3", 3, '2'}, {"magic lower case", 1, 'v'},
    };
    for (const auto& c : cases) {
        auto bytes = sample().encoded();
        bytes[c.offset] = c.value;
        EXPECT_FALSE(Header::decode(bytes)) << c.name;
    }
    const auto bytes = sample().encoded();
    // One byte short of a whole header is refused rather than read past.
    EXPECT_FALSE(Header::decode(ByteView(bytes).first(23))) << "23 bytes";
    EXPECT_FALSE(Header::decode(ByteView())) << "empty";
}

}  // namespace
}  // namespace tessavane::Wire
