/*
 * Checks the sealing and opening of datagrams with seal() and open(). The fixture holds one key,
 * header and payload, and its sealed() helper seals them for a chosen direction. The tests open
 * the result and expect the header and payload to come back unchanged. They also expect open() to
 * fail on any flipped byte, a wrong length, another key or the wrong direction. Two more tests pin
 * the 12-byte nonce layout and reject a key that is not 32 bytes long.
 */
#include <gtest/gtest.h>

#include "core/wire/seal.h"

namespace tessavane::Wire {
namespace {

class WireSeal : public ::testing::Test {
protected:
    // A 32-byte key, the size seal() accepts; WrongKeySizeFailsToSeal shows that a 16-byte key is
    // refused.
    Bytes key = Bytes(32, 0x5A);
    Header header{PacketType::hello, Flags::muted, 0x1122334455667788ULL, 42, 9};
    Bytes payload = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    // Records a failed seal as a test failure but still returns an empty datagram, so the calling
    // test goes on and fails on its own checks instead of crashing.
    Bytes sealed(Direction direction = Direction::fromHost) {
        auto datagram = seal(header, payload, key, direction);
        EXPECT_TRUE(datagram);
        return datagram.value_or(Bytes{});
    }
};

TEST_F(WireSeal, RoundTripsHeaderAndPayload) {
    const auto datagram = sealed();
    // Sealing adds a fixed 40 bytes: the 10-byte payload becomes a 50-byte datagram.
    EXPECT_EQ(datagram.size(), payload.size() + 40);
    const auto opened = open(datagram, key, Direction::fromHost);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->header, header);
    EXPECT_EQ(opened->payload, payload);
}

TEST_F(WireSeal, EmptyPayloadOpensAt40BytesAnd39AreDropped) {
    payload.clear();
    auto datagram = sealed();
    // With an empty payload the datagram is exactly the 40 fixed bytes, the smallest size open()
    // accepts.
    ASSERT_EQ(datagram.size(), 40u);
    const auto opened = open(datagram, key, Direction::fromHost);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->payload.empty());
    // Dropping the last byte leaves 39 bytes, one short of the minimum, so open() must refuse it.
    datagram.pop_back();
    EXPECT_FALSE(open(datagram, key, Direction::fromHost));
}

TEST_F(WireSeal, EveryHeaderByteIsAuthenticated) {
    const auto original = sealed();
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        auto datagram = original;
        // Flipping only the lowest bit of each header byte is enough to make open() fail, so every
        // one of the kHeaderSize bytes is covered by authentication.
        datagram[i] ^= 0x01;
        EXPECT_FALSE(open(datagram, key, Direction::fromHost)) << "header byte " << i;
    }
}

TEST_F(WireSeal, TamperedCiphertextTagKeyOrLengthFail) {
    const auto original = sealed();
    // Goes over every byte after the header, which covers both the ciphertext and the tag, and
    // flips its top bit.
    for (std::size_t i = kHeaderSize; i < original.size(); ++i) {
        auto datagram = original;
        datagram[i] ^= 0x80;
        EXPECT_FALSE(open(datagram, key, Direction::fromHost)) << "byte " << i;
    }
    // A datagram one byte short or one byte long must fail too, so open() ties its checks to the
    // exact length.
    auto truncated = original;
    truncated.pop_back();
    EXPECT_FALSE(open(truncated, key, Direction::fromHost)) << "one byte short";
    auto extended = original;
    extended.push_back(0);
    EXPECT_FALSE(open(extended, key, Direction::fromHost)) << "one byte extra";
    auto otherKey = key;
    // A key that differs in a single bit of its last byte must also fail to open the datagram.
    otherKey[31] ^= 1;
    EXPECT_FALSE(open(original, otherKey, Direction::fromHost)) << "other key";
}

TEST_F(WireSeal, DirectionMustMatch) {
    // Direction takes part in sealing: a datagram opens only when open() is given the same
    // direction that seal() used.
    EXPECT_FALSE(open(sealed(Direction::toHost), key, Direction::fromHost));
    EXPECT_FALSE(open(sealed(Direction::fromHost), key, Direction::toHost));
    EXPECT_TRUE(open(sealed(Direction::toHost), key, Direction::toHost));
}

TEST_F(WireSeal, NonceLayout) {
    // The first 32-bit argument fills bytes 0 to 3 low byte first, and the second fills bytes 4 to
    // 7 the same way. Byte 8 is 1 for fromHost and the remaining bytes stay 0.
    const auto n = nonce(0x04030201, 0x08070605, Direction::fromHost);
    const std::array<std::uint8_t, 12> expected{1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0};
    EXPECT_EQ(n, expected);
    // For toHost the direction byte at index 8 is 0.
    EXPECT_EQ(nonce(1, 2, Direction::toHost)[8], 0);
}

TEST_F(WireSeal, WrongKeySizeFailsToSeal) {
    EXPECT_FALSE(seal(header, payload, Bytes(16, 1), Direction::toHost));
}

}  // namespace
}  // namespace tessavane::Wire
