/*
 * Wraps OpenSSL's EVP interfaces for AES-256-GCM, SHA-256, PBKDF2 and random bytes, and adds
 * base64 and hex text forms. The Into variants of seal and open do the cipher work in a caller's
 * buffer; the variants that return Bytes size a buffer and call them. Cipher and digest contexts
 * sit in holders that free them on every return path. Cipher failures come back as false or an
 * empty optional, while failures in SHA-256 setup, PBKDF2 and the random source throw.
 */
#include "crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tessavane::crypto {
namespace {

// Owns one cipher context for a single seal or open. A failed allocation leaves ctx null, and
// callers check for that before use.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

bool sizesValid(ByteView key, ByteView nonce) { return key.size() == kKeySize && nonce.size() == kNonceSize; }

// Narrows sizes to the int that OpenSSL's length parameters take.
int asInt(std::size_t n) { return static_cast<int>(n); }

}  // namespace

bool sealAesGcmInto(ByteView key, ByteView nonce, ByteView plain, ByteView aad, std::uint8_t* out) {
    if (!sizesValid(key, nonce)) return false;
    CipherContext c;
    int length = 0;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
    // A null output pointer feeds the additional data into the tag only. Empty additional data is
    // skipped.
    if (!aad.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &length, aad.data(), asInt(aad.size())) != 1) return false;
    if (!plain.empty() && EVP_EncryptUpdate(c.ctx, out, &length, plain.data(), asInt(plain.size())) != 1) return false;
    // GCM writes no bytes at finalisation; out + plain.size() is passed only as a position inside
    // the buffer.
    if (EVP_EncryptFinal_ex(c.ctx, out + plain.size(), &length) != 1) return false;
    // The 16-byte tag goes right after the ciphertext, which gives the ciphertext-then-tag layout
    // that open reads.
    return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, asInt(kTagSize), out + plain.size()) == 1;
}

bool openAesGcmInto(ByteView key, ByteView nonce, ByteView sealed, ByteView aad, std::uint8_t* out) {
    // Input shorter than a tag cannot hold one, so it fails before any context is made.
    if (!sizesValid(key, nonce) || sealed.size() < kTagSize) return false;
    const std::size_t cipherSize = sealed.size() - kTagSize;
    CipherContext c;
    int length = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
    if (!aad.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &length, aad.data(), asInt(aad.size())) != 1) return false;
    if (cipherSize > 0 && EVP_DecryptUpdate(c.ctx, out, &length, sealed.data(), asInt(cipherSize)) != 1) return false;
    // The tag is only read by OpenSSL, but its API takes a non-const pointer.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + cipherSize);
    // The expected tag has to be set before finalisation, because that is where GCM checks it.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, asInt(kTagSize), tag) != 1) return false;
    // Returns true only when the tag verifies. out may already hold decrypted bytes on failure,
    // and the wrappers discard the buffer in that case.
    return EVP_DecryptFinal_ex(c.ctx, out + cipherSize, &length) == 1;
}

std::optional<Bytes> sealAesGcm(ByteView key, ByteView nonce, ByteView plain, ByteView aad) {
    Bytes out(plain.size() + kTagSize);
    if (!sealAesGcmInto(key, nonce, plain, aad, out.data())) return std::nullopt;
    return out;
}

std::optional<Bytes> openAesGcm(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
    if (sealed.size() < kTagSize) return std::nullopt;
    Bytes out(sealed.size() - kTagSize + 1);  // +1: never ask OpenSSL to write to a null buffer
    if (!openAesGcmInto(key, nonce, sealed, aad, out.data())) return std::nullopt;
    // Drops the spare byte, leaving exactly the plain-text length. For example, 20 sealed bytes
    // give a 5-byte buffer, which ends up as 4 bytes.
    out.pop_back();
    return out;
}

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

// Throws when no context can be made or SHA-256 cannot be set up, so a constructed object always
// holds a ready digest context.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}
Sha256::~Sha256() = default;
// A move transfers the state pointer. The moved-from object holds none and must not be updated or
// finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
    // Empty input is skipped rather than passed to OpenSSL.
    if (!data.empty()) EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
    return digest;
}

Digest sha256(ByteView data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

Bytes pbkdf2Sha256(std::string_view password, ByteView salt, unsigned iterations, std::size_t length) {
    // The key has exactly length bytes; on failure the function throws instead of returning a
    // partial key.
    Bytes out(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), asInt(password.size()), salt.data(), asInt(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), asInt(length), out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // A count of zero returns an empty buffer without touching the random source.
    if (count > 0 && RAND_bytes(out.data(), asInt(count)) != 1)
        throw std::runtime_error("the system's random source failed");
    return out;
}

std::string base64Encode(ByteView data) {
    // Four characters for each started group of three bytes, plus one for the terminator that
    // EVP_EncodeBlock writes. For example, 5 bytes need 8 characters and a 9-byte buffer.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), asInt(data.size()));
    // Resizing to the returned count drops that terminator.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    // Input must be whole four-character groups; the scan below also rejects stray characters and
    // padding anywhere but the end.
    if (text.size() % 4 != 0) return std::nullopt;
    auto isAlphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding only in the last two places, and nothing but padding after it.
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
        } else if (!isAlphabet(c) || padding > 0) {
            return std::nullopt;
        }
    }
    // EVP_DecodeBlock writes three bytes for each group, padded groups included.
    Bytes out(text.size() / 4 * 3 + 1);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), asInt(text.size()));
    if (written < 0) return std::nullopt;
    // The padded positions are counted in written, so the padding is subtracted. For example, a
    // single group with two '=' gives 3 and keeps 1 byte; empty text gives 0.
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

// Lower-case hex, high nibble first: byte 0xA5 becomes "a5".
std::string hex(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Affects only the calling thread's OpenSSL state; other threads keep theirs.
void releaseThreadState() { OPENSSL_thread_stop(); }

}  // namespace tessavane::crypto
