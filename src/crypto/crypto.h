#pragma once

// The one place that talks to OpenSSL: AES-256-GCM, SHA-256, PBKDF2,
// random bytes and base64.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace tessavane::crypto {

using Digest = std::array<std::uint8_t, 32>;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// AES-256-GCM. seal returns ciphertext followed by the 16-byte tag, or nothing
// when the cipher fails (wrong key or nonce size included). open takes the same
// layout and returns the plain text, or nothing when authentication fails.
std::optional<Bytes> sealAesGcm(ByteView key, ByteView nonce, ByteView plain, ByteView aad);
std::optional<Bytes> openAesGcm(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

// Seals into a caller's buffer with room for plain.size() + kTagSize bytes
// after `out`; for hot paths that build a datagram in place.
bool sealAesGcmInto(ByteView key, ByteView nonce, ByteView plain, ByteView aad, std::uint8_t* out);
bool openAesGcmInto(ByteView key, ByteView nonce, ByteView sealed, ByteView aad, std::uint8_t* out);

Digest sha256(ByteView data);

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(ByteView data);
    Digest finish();  // the object must not be updated afterwards

private:
    struct State;
    std::unique_ptr<State> state_;
};

Bytes pbkdf2Sha256(std::string_view password, ByteView salt, unsigned iterations, std::size_t length);

// Bytes from the system's cryptographic random source.
Bytes randomBytes(std::size_t count);

// Frees what OpenSSL keeps for the calling thread (its error queue, random
// generators). A detached worker calls it before handing its result over, so
// nothing of it is left when the process may end right after.
void releaseThreadState();

// Standard base64 with padding and without line breaks.
std::string base64Encode(ByteView data);
// Strict standard base64 (padding required, no white space); nothing on bad input.
std::optional<Bytes> base64Decode(std::string_view text);

std::string hex(ByteView data);

}  // namespace tessavane::crypto
