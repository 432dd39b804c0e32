/*
 * Seals and opens the pairing answer with a key derived from the short code. normalise reduces a
 * code to alphabet characters, and deriveKey runs PBKDF2 over it with the answer's salt. seal and
 * open build and read the versioned layout, and rendezvousID hashes the normalised code under its
 * own domain string into a URL-safe identifier.
 */
#include "pairing/pairing_seal.h"

#include "common/base64url.h"
#include "common/text_trim.h"
#include "common/utf8.h"
#include "crypto/crypto.h"

namespace tessavane {

namespace {
// Passed as additional data to both AES-GCM calls, so a box sealed with other additional data
// fails to open.
constexpr std::uint8_t kAad[] = {0x01};
}

std::string PairingSeal::normalise(std::string_view code) {
    std::string out;
    for (char c : code) {
        // Letters are upper-cased and anything outside the alphabet, dashes and spaces included,
        // is dropped, so "abcd-efgh" and "ABCDEFGH" derive the same key.
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (alphabet.find(upper) != std::string_view::npos) out += upper;
    }
    return out;
}

std::string PairingSeal::rendezvousID(std::string_view code) {
    crypto::Sha256 hash;
    hash.update(asBytes(rendezvousDomain));
    hash.update(asBytes(normalise(code)));
    crypto::Digest digest = hash.finish();
    // Only the first 16 of the 32 digest bytes are used.
    return base64UrlFromStandard(crypto::base64Encode(ByteView(digest.data(), 16)));
}

Bytes PairingSeal::deriveKey(std::string_view code, ByteView salt) {
    return crypto::pbkdf2Sha256(normalise(code), salt, iterations, crypto::kKeySize);
}

std::optional<std::string> PairingSeal::seal(std::string_view code, ByteView salt, ByteView nonce, std::string_view text) {
    // Sizes are checked before the costly 600 000-round key derivation.
    if (salt.size() != saltBytes || nonce.size() != nonceBytes) return std::nullopt;
    return seal(deriveKey(code, salt), salt, nonce, text);
}

std::optional<std::string> PairingSeal::seal(ByteView key, ByteView salt, ByteView nonce, std::string_view text) {
    if (salt.size() != saltBytes || nonce.size() != nonceBytes) return std::nullopt;
    auto sealed = crypto::sealAesGcm(key, nonce, asBytes(text), kAad);
    if (!sealed) return std::nullopt;
    // The version byte leads, and salt and nonce follow in the clear so open can rederive the key
    // and find the nonce.
    Bytes out{static_cast<std::uint8_t>(version)};
    append(out, salt);
    append(out, nonce);
    append(out, *sealed);
    return crypto::base64Encode(out);
}

namespace {

// The sealed bytes, when they have the layout of a seal.
std::optional<Bytes> sealedBytes(std::string_view sealed) {
    auto bytes = crypto::base64Decode(trimWhiteSpace(sealed));
    // Too short to hold version, salt, nonce and tag, or a different first byte, means it is not a
    // seal; an empty ciphertext still passes.
    if (!bytes || bytes->size() < 1 + PairingSeal::saltBytes + PairingSeal::nonceBytes + PairingSeal::tagBytes ||
        (*bytes)[0] != PairingSeal::version)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> PairingSeal::open(std::string_view code, std::string_view sealed) {
    auto bytes = sealedBytes(sealed);
    if (!bytes) return std::nullopt;
    // The salt is read from the answer itself, bytes 1 to 16, and the key overload decodes the
    // text again.
    return open(deriveKey(code, ByteView(*bytes).subspan(1, saltBytes)), sealed);
}

std::optional<std::string> PairingSeal::open(ByteView key, std::string_view sealed) {
    auto bytes = sealedBytes(sealed);
    if (!bytes) return std::nullopt;
    ByteView all(*bytes);
    ByteView nonce = all.subspan(1 + saltBytes, nonceBytes);
    ByteView box = all.subspan(1 + saltBytes + nonceBytes);  // ciphertext ‖ tag
    auto plain = crypto::openAesGcm(key, nonce, box, kAad);
    if (!plain) return std::nullopt;
    std::string text(plain->begin(), plain->end());
    // A box that authenticates but is not UTF-8 is still refused.
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

}  // namespace tessavane
