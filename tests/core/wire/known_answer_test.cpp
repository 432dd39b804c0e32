/*
 * Checks the wire format against values computed outside this code, so a change to the room id
 * hash, the header layout or the sealing shows up as a changed byte string. Both tests use the key
 * whose bytes are 0 to 31.
 */
#include <gtest/gtest.h>

#include "core/wire/header.h"
#include "core/wire/link_payloads.h"
#include "core/wire/room.h"
#include "core/wire/seal.h"
#include "crypto/crypto.h"

namespace tessavane::Wire {
namespace {

Bytes fixedKey() {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i);
    return key;
}

TEST(WireKnownAnswer, RoomIdOfAFixedKey) {
    // struct.unpack('<Q', hashlib.sha256(b"tessavane-room-v1" + bytes(range(32))).digest()[:8])
    EXPECT_EQ(roomID(fixedKey()), 0x44a4b56bbc7207c8ULL);
    // Flipping one bit must give an unrelated id, so the whole key feeds the hash.
    auto flipped = fixedKey();
    flipped[31] ^= 1;
    // The same with the last key bit flipped.
    EXPECT_EQ(roomID(flipped), 0xfe29f2cf3e88230dULL);
}

TEST(WireKnownAnswer, SealedHelloMatchesAnIndependentAesGcm) {
    const auto key = fixedKey();
    const Header header{PacketType::hello, Flags::muted, roomID(key), 0x12345678, 7};
    const auto datagram = seal(header, helloPayload(1700000000123ULL, "Studio Mac"), key, Direction::toHost);
    ASSERT_TRUE(datagram);
    // Python `cryptography` AESGCM(key).encrypt(nonce, payload, header bytes), prefixed with the header bytes.
    EXPECT_EQ(crypto::hex(*datagram),
              "54564e3101020100c80772bc6bb5a4447856341207000000a0e84d4469d6f90c8d500958a610b5ecb376cc688a344723e1"
              "3bfd3c70b7d7c91334caee");
    // Opening with the same key and direction must give back the header unchanged.
    const auto opened = open(*datagram, key, Direction::toHost);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->header, header);
}

}  // namespace
}  // namespace tessavane::Wire
