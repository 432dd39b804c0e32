/*
 * Checks base64Encode and base64Decode from the crypto module. Inputs of every length from 0 to 7
 * bytes must encode to a multiple of four characters and decode back unchanged. The decoder must
 * refuse anything outside the strict, fully padded standard alphabet, while an empty string
 * decodes to empty bytes.
 */
#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace tessavane::crypto {
namespace {

TEST(CryptoBase64, RoundTripsEveryLengthModuloThree) {
    // Lengths 0 to 7 cover each remainder modulo 3 at least twice, so every padding case is
    // tested.
    for (std::size_t n = 0; n <= 7; ++n) {
        Bytes data(n);
        // Bytes from 0xF0 up keep the high bits set in every input.
        for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t(0xF0 + i);
        const auto text = base64Encode(data);
        EXPECT_EQ(text.size() % 4, 0u) << n;
        EXPECT_EQ(base64Decode(text), data) << n;
    }
    EXPECT_EQ(base64Encode(asBytes("foob")), "Zm9vYg==");
}

TEST(CryptoBase64, RejectsAnythingNotStrict) {
    // Each string must be refused: missing padding, whitespace or line breaks, the '-' and '_'
    // alphabet, '=' in the middle, nothing but padding, stray symbols and data after the padding.
    for (const char* bad : {"Zm9vYg", "Zm9vYg=", "Zm9v\nYg==", "Zm9v Yg==", "Zm9vYg=a", "Zm=vYg==", "Zm9-Yg==",
                            "Zm9_Yg==", "====", "Z===", "Zm9vY*==", "Zm9vYg==Zm9v"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
    // An empty input is valid and decodes to empty bytes, not to a failure.
    EXPECT_EQ(base64Decode(""), Bytes{});
}

}  // namespace
}  // namespace tessavane::crypto
