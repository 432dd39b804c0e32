/*
 * Fixes the byte layout of each link payload: hello, pong, peer candidates, haptics blocks, device
 * attach, input and output reports, and audio frames. Most tests encode known values and compare
 * bytes, then feed short, long or out-of-range payloads to the parsers to show what is refused and
 * what is ignored. Multi-byte integers are little-endian except the peer port.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/wire/device_channel.h"
#include "core/wire/haptics.h"
#include "core/wire/link_payloads.h"

namespace tessavane::Wire {
namespace {

TEST(WireHello, LayoutAndNameCutAt64Bytes) {
    const auto hello = helloPayload(0x0102030405060708ULL, "Rig");
    // Eight bytes of time, a zero byte, a length byte, then the name bytes.
    const Bytes expected{8, 7, 6, 5, 4, 3, 2, 1, 0, 3, 'R', 'i', 'g'};
    EXPECT_EQ(hello, expected);

    const std::string longName(70, 'n');
    // A 70-byte name keeps its first 64 bytes, and the length byte says 64.
    const auto cut = helloPayload(1, longName);
    ASSERT_EQ(cut.size(), 10u + 64u);
    EXPECT_EQ(cut[9], 64);

    // 63 ASCII bytes then a two-byte character: the cut lands inside it.
    const std::string split = std::string(63, 'a') + "\xD0\xAF" + "b";
    const auto cutInside = helloPayload(1, split);
    ASSERT_EQ(cutInside.size(), 74u);
    // The cut counts bytes, not characters, so the first byte of the two-byte character is kept
    // alone.
    EXPECT_EQ(cutInside.back(), 0xD0);

    // An empty name still gives the full 10-byte fixed part.
    EXPECT_EQ(helloPayload(1, "").size(), 10u);
}

TEST(WirePong, ParsesCountsAndIgnoresExtraBytes) {
    const Pong pong{1700000000123ULL, 500, 3};
    auto payload = pongPayload(pong);
    ASSERT_EQ(payload.size(), 24u);
    // A trailing byte past the 24 is ignored, while a 23-byte payload is refused.
    payload.push_back(0xFF);
    const auto parsed = parsePong(payload);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->echoedMillis, pong.echoedMillis);
    EXPECT_EQ(parsed->received, 500u);
    EXPECT_EQ(parsed->lost, 3u);
    payload.resize(23);
    EXPECT_FALSE(parsePong(payload));
}

TEST(WirePeer, ParsesCandidates) {
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<PeerCandidate> expected;
    };
    // Family 6, sixteen address bytes, then the port in network order: 0x39 0x30 is 12345.
    Bytes v6{6, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x39, 0x30};
    Bytes v6Short(v6.begin(), v6.end() - 1);
    // Family must be 4 or 6, the address and port must be complete, extra bytes are ignored, and
    // port 0 is refused.
    const Case cases[] = {
        {"ipv4", {4, 192, 0, 2, 1, 0x39, 0x30}, PeerCandidate{4, "192.0.2.1", 12345}},
        {"ipv4 extra bytes", {4, 127, 0, 0, 2, 0x39, 0x30, 9, 9}, PeerCandidate{4, "127.0.0.2", 12345}},
        {"ipv4 port 0", {4, 192, 0, 2, 1, 0, 0}, std::nullopt},
        {"ipv4 short", {4, 192, 0, 2, 1, 0x39}, std::nullopt},
        {"ipv6", v6, PeerCandidate{6, "2001:db8::1234", 12345}},
        {"ipv6 short", v6Short, std::nullopt},
        {"family 5", {5, 192, 0, 2, 1, 0x39, 0x30}, std::nullopt},
        {"family 0", {0, 192, 0, 2, 1, 0x39, 0x30}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePeer(c.payload), c.expected) << c.name;
}

TEST(WirePeer, EncodesWhatItParses) {
    // The parsed text must equal the input exactly, so these addresses already have the form the
    // parser writes.
    for (const char* address : {"127.0.0.2", "::1", "fe80::1:2"}) {
        const auto payload = peerPayload(address, 47702);
        ASSERT_TRUE(payload) << address;
        const auto parsed = parsePeer(*payload);
        ASSERT_TRUE(parsed) << address;
        EXPECT_EQ(parsed->address, address);
        EXPECT_EQ(parsed->port, 47702);
    }
    // Only numeric addresses are encoded; a host name gives no payload.
    EXPECT_FALSE(peerPayload("example.org", 1));
}

TEST(WireHaptics, DecodeAcceptsOnlyWholeFrames) {
    struct Case {
        const char* name;
        Bytes payload;
        bool accepted;
        std::size_t samples;
    };
    Bytes eightChannels{1, 8, 0, 0, 0, 0};
    eightChannels.resize(6 + 16, 0x7F);
    // A six-byte header carries device, channel count and a 32-bit index; 1 to 8 channels are
    // allowed, and the bytes after it must be whole frames of two bytes per channel. Fourteen
    // bytes with two channels leave 8 sample bytes, two frames, four samples; two channels with 2
    // sample bytes is half a frame and is refused.
    const Case cases[] = {
        {"two channels, 14 bytes", {1, 2, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0}, true, 4},
        {"header only", {1, 1, 0, 0, 0, 0}, true, 0},
        {"eight channels, one frame", eightChannels, true, 8},
        {"channel count 0", {1, 0, 0, 0, 0, 0, 1, 0}, false, 0},
        {"channel count 9", {1, 9, 0, 0, 0, 0}, false, 0},
        {"one channel, 7 bytes", {1, 1, 0, 0, 0, 0, 1}, false, 0},
        {"two channels, 8 bytes", {1, 2, 0, 0, 0, 0, 1, 0}, false, 0},
        {"5 bytes", {1, 1, 0, 0, 0}, false, 0},
    };
    for (const auto& c : cases) {
        const auto block = Haptics::decode(c.payload);
        EXPECT_EQ(block.has_value(), c.accepted) << c.name;
        if (block) {
            EXPECT_EQ(block->samples.size(), c.samples) << c.name;
        }
    }
}

TEST(WireHaptics, RoundTripsSignedSamples) {
    const std::vector<std::int16_t> samples{-32768, -1, 0, 1, 32767, 1234};
    const auto payload = Haptics::encode(3, 2, 0xDEADBEEF, samples);
    ASSERT_EQ(payload.size(), 6u + 12u);
    // The index starts at byte 2, lowest byte first.
    EXPECT_EQ(payload[2], 0xEF);
    EXPECT_EQ(payload[6], 0x00);
    // -32768 is written as 0x00 then 0x80, two's complement little-endian.
    EXPECT_EQ(payload[7], 0x80);
    const auto block = Haptics::decode(payload);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->device, 3);
    EXPECT_EQ(block->channels, 2);
    EXPECT_EQ(block->index, 0xDEADBEEFu);
    EXPECT_EQ(block->samples, samples);
}

TEST(WireDeviceChannel, AttachLayout) {
    using namespace DeviceChannel;
    const Descriptor descriptors[] = {{DescriptorKind::device, {0x12, 0x01}},
                                      {DescriptorKind::hidReport, Bytes(300, 0xAB)}};
    const auto payload = attachPayload(2, descriptors);
    // Device byte and descriptor count, then for each descriptor a kind byte, a 16-bit length and
    // its bytes: 2 + (3 + 2) + (3 + 300).
    ASSERT_EQ(payload.size(), 2u + 3 + 2 + 3 + 300);
    EXPECT_EQ(payload[0], 2);
    EXPECT_EQ(payload[1], 2);
    // The device descriptor kind is written as 1 and the report descriptor kind as 3.
    EXPECT_EQ(payload[2], 1);
    EXPECT_EQ(readLE<std::uint16_t>(payload, 3), 2);
    EXPECT_EQ(payload[5], 0x12);
    EXPECT_EQ(payload[7], 3);
    EXPECT_EQ(readLE<std::uint16_t>(payload, 8), 300);
    EXPECT_EQ(payload.back(), 0xAB);
    // No descriptors leaves just the device and a zero count.
    EXPECT_EQ(attachPayload(0, {}), (Bytes{0, 0}));
}

TEST(WireDeviceChannel, InputAndOutputPayloads) {
    using namespace DeviceChannel;
    // Device byte, 32-bit little-endian index, then the report bytes unchanged.
    EXPECT_EQ(inputPayload(1, 0x01020304, Bytes{9, 8}), (Bytes{1, 4, 3, 2, 1, 9, 8}));
    const auto output = decodeOutput(Bytes{3, 0x05, 0xFF});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->device, 3);
    EXPECT_EQ(output->report, (Bytes{0x05, 0xFF}));
    // An output needs at least one report byte after the device byte.
    EXPECT_FALSE(decodeOutput(Bytes{3}));
    EXPECT_FALSE(decodeOutput(Bytes{}));
    // Kind 0 and kind 5 are refused, and 4 is the feature report.
    EXPECT_FALSE(descriptorKind(0));
    EXPECT_FALSE(descriptorKind(5));
    EXPECT_EQ(descriptorKind(4), DescriptorKind::featureReport);
}

TEST(WireAudio, FrameIndexThenPacket) {
    // A little-endian 32-bit frame index followed by the encoded packet as it came.
    EXPECT_EQ(audioPayload(0x0A0B0C0D, Bytes{0xF8, 0xFF}), (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 0xF8, 0xFF}));
}

}  // namespace
}  // namespace tessavane::Wire
