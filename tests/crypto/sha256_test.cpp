/*
 * Checks SHA-256 against a fixed digest of "abc". It also checks that feeding the same data to a
 * Sha256 object in pieces, including an empty piece, gives the same digest as the one-shot
 * sha256().
 */
#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace tessavane::crypto {
namespace {

TEST(CryptoSha256, KnownDigestOfAbc) {
    EXPECT_EQ(hex(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoSha256, IncrementalEqualsWholeForAnySplit) {
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
    const auto whole = sha256(data);
    // The split points lie at the ends and around the 64-byte block boundary (63, 64, 65), so
    // buffered partial blocks are covered.
    for (std::size_t split : {0, 1, 63, 64, 65, 999, 1000}) {
        Sha256 hash;
        hash.update(ByteView(data).first(split));
        // An empty update between the two halves must change nothing.
        hash.update(ByteView());
        hash.update(ByteView(data).subspan(split));
        EXPECT_EQ(hash.finish(), whole) << split;
    }
}

}  // namespace
}  // namespace tessavane::crypto
