/*
 * Checks the byte layouts of the bulk wire messages and how their decoders treat bad input. An
 * offer has a 48-byte head followed by its description, and an ack has an 11-byte head, a list of
 * 4-byte entries and, on a refusal only, a reason. Each test encodes a known value, reads fields
 * back at fixed offsets with readLE, and then decodes. Separate tests cover the 1024-byte chunk
 * rule, cutting a description to 256 bytes without splitting a character, and turning bad UTF-8
 * into replacement characters.
 */
#include <gtest/gtest.h>

#include "bulk/bulk_codec.h"

namespace tessavane {
namespace {

// Builds an offer with a distinct value in every field, so a field written at the wrong offset
// shows in the layout checks. Hash byte i is i * 7, so byte 31 is 217.
BulkOffer sampleOffer(std::string description = "holiday.png") {
    BulkOffer offer;
    offer.transferID = 0xA1B2C3D4;
    offer.kind = BulkKind::file;
    offer.format = BulkFormat::png;
    offer.size = 1025;
    offer.chunkCount = 2;
    for (int i = 0; i < 32; ++i) offer.hash[i] = std::uint8_t(i * 7);
    offer.description = std::move(description);
    return offer;
}

// The chunk count is the size divided by 1024, rounded up. For example, 4'294'967'295 / 1024 is
// 4'194'303.999, which gives 4'194'304, and 0 gives no chunks at all.
TEST(BulkCodec, ChunkCountRule) {
    EXPECT_EQ(bulkChunkCount(0), 0u);
    EXPECT_EQ(bulkChunkCount(1), 1u);
    EXPECT_EQ(bulkChunkCount(1024), 1u);
    EXPECT_EQ(bulkChunkCount(1025), 2u);
    EXPECT_EQ(bulkChunkCount(4'294'967'295), 4'194'304u);
}

TEST(BulkCodec, OfferLayoutAndRoundTrip) {
    BulkOffer offer = sampleOffer();
    Bytes bytes = BulkCodec::encode(offer);
    // The head is 48 bytes: id at 0, kind at 4, format at 5, size at 6, chunk count at 10, 32 hash
    // bytes from 14 to 45, and the description length at 46. The 11 bytes after it are
    // "holiday.png".
    ASSERT_EQ(bytes.size(), 48u + 11);
    EXPECT_EQ(readLE<std::uint32_t>(bytes, 0), 0xA1B2C3D4u);
    // BulkKind::file encodes as 2, and BulkFormat::png also encodes as 2.
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(bytes[5], 2);
    EXPECT_EQ(readLE<std::uint32_t>(bytes, 6), 1025u);
    EXPECT_EQ(readLE<std::uint32_t>(bytes, 10), 2u);
    EXPECT_EQ(bytes[14 + 31], std::uint8_t(31 * 7));
    EXPECT_EQ(readLE<std::uint16_t>(bytes, 46), 11u);
    EXPECT_EQ(BulkCodec::decodeOffer(bytes), offer);

    bytes.push_back(0xFF);  // trailing bytes are ignored
    EXPECT_EQ(BulkCodec::decodeOffer(bytes), offer);
}

TEST(BulkCodec, MalformedOffersAreDropped) {
    // Uses an empty description, so the payload is exactly the 48-byte head and each spoil below
    // changes just one thing.
    Bytes good = BulkCodec::encode(sampleOffer(""));
    ASSERT_TRUE(BulkCodec::decodeOffer(good));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
    };
    std::vector<Case> cases = {
        {"47 bytes", [](Bytes& b) { b.resize(47); }},
        {"length past end", [](Bytes& b) { b[46] = 1; }},
        {"kind 0", [](Bytes& b) { b[4] = 0; }},
        {"kind 3", [](Bytes& b) { b[4] = 3; }},
        {"format 0", [](Bytes& b) { b[5] = 0; }},
        {"format 4", [](Bytes& b) { b[5] = 4; }},
        {"257-byte description", [](Bytes& b) {
             b.resize(48 + 257, 'a');
             b[46] = 1, b[47] = 1;
         }},
    };
    for (auto& c : cases) {
        Bytes bytes = good;
        c.spoil(bytes);
        EXPECT_FALSE(BulkCodec::decodeOffer(bytes)) << c.what;
    }
    // 256 is the largest length accepted: bytes 0 and 1 at offsets 46 and 47 read as 0x0100.
    Bytes longest = good;
    longest.resize(48 + 256, 'a');
    longest[46] = 0, longest[47] = 1;
    ASSERT_TRUE(BulkCodec::decodeOffer(longest));
    EXPECT_EQ(BulkCodec::decodeOffer(longest)->description, std::string(256, 'a'));
}

TEST(BulkCodec, DescriptionIsCutWithoutSplittingCharacters) {
    // Too long to be decoded as is, so encode must cut the description rather than refuse it.
    std::string ascii(300, 'a');
    auto decoded = BulkCodec::decodeOffer(BulkCodec::encode(sampleOffer(ascii)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->description, std::string(256, 'a'));

    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";  // euro sign, three bytes
    // Each euro sign takes three bytes. 85 of them fill 255 bytes, and the 86th would end at byte
    // 258, so the cut drops it whole.
    decoded = BulkCodec::decodeOffer(BulkCodec::encode(sampleOffer(euros)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->description, euros.substr(0, 255));

    // Nothing but continuation bytes before the cut: nothing is kept.
    std::string strange = "\xC3" + std::string(299, '\x80');
    EXPECT_EQ(BulkCodec::cutDescription(strange), "");
}

TEST(BulkCodec, InvalidUtf8BecomesReplacementCharacters) {
    // The UTF-8 form of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{
             {"plain", "plain"},
             {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},
             {"a\xFF" "b", "a" + r + "b"},
             {"\xE2\x82", r},                 // cut short at the end
             {"\xE2\x82" "A", r + "A"},       // broken off by an ASCII byte
             {"\xC0\xAF", r + r},             // overlong form
             {"\xED\xA0\x80", r + r + r},     // surrogate
             {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
         }) {
        EXPECT_EQ(BulkCodec::repairUtf8(c.in), c.out) << c.in;
    }
}

TEST(BulkCodec, AckLayoutRoundTripAndListLimit) {
    // The list holds three entries, so the encoding is 11 bytes of head plus 12 bytes of list.
    BulkAck ack{7, true, 3, {4, 9, 1000}};
    Bytes bytes = BulkCodec::encode(ack);
    ASSERT_EQ(bytes.size(), 11u + 12);
    // The accepted flag is byte 4, the third field is a u32 at 5, and the list count is a u16 at
    // 9.
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(readLE<std::uint32_t>(bytes, 5), 3u);
    EXPECT_EQ(readLE<std::uint16_t>(bytes, 9), 3u);
    EXPECT_EQ(BulkCodec::decodeAck(bytes), ack);

    BulkAck big{7, true, 0, {}};
    for (std::uint32_t i = 1; i <= 300; ++i) big.missing.push_back(i);
    Bytes bigBytes = BulkCodec::encode(big);
    // Encoding keeps only the first 256 entries of a 300-entry list, so the last one kept is 256.
    EXPECT_EQ(readLE<std::uint16_t>(bigBytes, 9), 256u);
    auto decoded = BulkCodec::decodeAck(bigBytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->missing.size(), 256u);
    EXPECT_EQ(decoded->missing.back(), 256u);
}

TEST(BulkCodec, MalformedAcksAreDropped) {
    Bytes ok = BulkCodec::encode(BulkAck{7, true, 0, {1, 2}});
    // Ten bytes is one short of the head, and dropping the last byte of ok leaves its list
    // incomplete.
    Bytes shortHead(ok.begin(), ok.begin() + 10);
    Bytes shortList(ok.begin(), ok.end() - 1);
    Bytes tooMany = BulkCodec::encode(BulkAck{7, true, 0, {}});
    // Bytes 1 and 1 at offsets 9 and 10 give a count of 257. The resize supplies all 257 entries,
    // so only the count limit can cause the rejection.
    tooMany[9] = 1;
    tooMany[10] = 1;  // n = 257
    tooMany.resize(11 + 4 * 257);
    EXPECT_FALSE(BulkCodec::decodeAck(shortHead));
    EXPECT_FALSE(BulkCodec::decodeAck(shortList));
    EXPECT_FALSE(BulkCodec::decodeAck(tooMany));
}

TEST(BulkCodec, OnlyByteOneMeansAccepted) {
    Bytes bytes = BulkCodec::encode(BulkAck{7, true, 0, {}});
    // Any value other than 1 in byte 4 decodes as a refusal; the ack itself is not dropped.
    bytes[4] = 2;
    auto ack = BulkCodec::decodeAck(bytes);
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->accepted);
}

// A refusal may say why after its list; a receiver that knows nothing of it
// reads the same refusal, and the words can never start a line of their own.
TEST(BulkCodec, ARefusalCarriesItsReason) {
    const std::string reason = "“replay.dem” didn't fit: it needs 20 MB, and only 8 MB is free.";
    Bytes bytes = BulkCodec::encode(BulkAck{7, false, 0, {}, reason});
    Bytes plain = BulkCodec::encode(BulkAck{7, false, 0, {}});
    // The reason follows the list as a u16 length and then its bytes, and the head before it is
    // unchanged.
    ASSERT_EQ(bytes.size(), plain.size() + 2 + reason.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin())) << "the head is the refusal as before";
    EXPECT_EQ(BulkCodec::decodeAck(bytes), (BulkAck{7, false, 0, {}, reason}));
    EXPECT_EQ(BulkCodec::decodeAck(plain), (BulkAck{7, false, 0, {}}));

    struct Case {
        const char* what;
        Bytes payload;
        std::string expected;
    };
    Bytes cut = bytes;
    cut.pop_back();
    // The newline, the carriage return and DEL each come out as a space in the decoded reason, as
    // the expected text below shows.
    Bytes forged = BulkCodec::encode(BulkAck{7, false, 0, {}, "ok\ntessavane: file saved to /x\r\x7F"});
    Bytes accepting = BulkCodec::encode(BulkAck{7, true, 3, {}, reason});
    Bytes tooLong = plain;
    appendLE<std::uint16_t>(tooLong, 257);
    tooLong.resize(tooLong.size() + 257, 'x');
    // None of these spoil the ack itself: each one still decodes, with an empty reason. Only the
    // last case carries a reason, and its encoding leaves it out entirely.
    const std::vector<Case> cases = {
        {"length past the end", cut, ""},
        {"one byte of tail", Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(plain.size()) + 1), ""},
        {"longer than a description", tooLong, ""},
        {"line breaks and DEL", forged, "ok tessavane: file saved to /x  "},
        {"an accepting ack", accepting, ""},
    };
    for (const auto& c : cases) {
        auto ack = BulkCodec::decodeAck(c.payload);
        ASSERT_TRUE(ack) << c.what;
        EXPECT_EQ(ack->reason, c.expected) << c.what;
    }
    // An accepting ack with an empty list is just the head, which shows that ackHeadSize is 11.
    EXPECT_EQ(accepting.size(), BulkCodec::ackHeadSize) << "only a refusal says why";
    const std::string long300(300, 'r');
    // Encoding cuts a 300-byte reason to 256 bytes, the same limit that applies to descriptions.
    EXPECT_EQ(BulkCodec::decodeAck(BulkCodec::encode(BulkAck{7, false, 0, {}, long300}))->reason, long300.substr(0, 256));
}

TEST(BulkCodec, ChunkAndDoneLayouts) {
    Bytes data = {1, 2, 3};
    // A chunk is the id and then the chunk index, each a little-endian u32, followed by the data.
    // bulkDone is the id alone.
    EXPECT_EQ(BulkCodec::encodeChunk(0x01020304, 5, data), (Bytes{4, 3, 2, 1, 5, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(BulkCodec::encodeDone(0x01020304), (Bytes{4, 3, 2, 1}));
}

}  // namespace
}  // namespace tessavane
