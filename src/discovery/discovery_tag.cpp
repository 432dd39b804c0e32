/*
 * Derives a key's discovery tag by hashing a fixed domain label and the key with SHA-256 and
 * encoding the leading digest bytes as base64url. It also checks tags for shape and for equality.
 */
#include "discovery/discovery_tag.h"

#include "crypto/crypto.h"
#include "common/base64url.h"
#include "common/text_trim.h"

namespace tessavane {

std::string DiscoveryTag::tag(ByteView key) {
    crypto::Sha256 hash;
    hash.update(asBytes(domain));
    hash.update(key);
    crypto::Digest digest = hash.finish();
    // Only the first `bytes` digest bytes are encoded; 16 bytes give 24 standard base64
    // characters, the last two of them padding.
    return base64UrlFromStandard(crypto::base64Encode(ByteView(digest.data(), bytes)));
}

std::optional<std::string> DiscoveryTag::tagForBase64Key(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    auto decoded = crypto::base64Decode(trimWhiteSpace(*key));
    // The key must decode as strict base64, after white space is trimmed, to exactly 32 bytes;
    // otherwise there is no tag.
    if (!decoded || decoded->size() != 32) return std::nullopt;
    return tag(*decoded);
}

bool DiscoveryTag::isWellFormed(const std::optional<std::string>& tag) {
    // A well-formed tag is exactly `length` characters, all from the base64url alphabet, with no
    // '='.
    if (!tag || tag->size() != length) return false;
    for (char c : *tag) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool DiscoveryTag::same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Absent or malformed tags never count as the same, even when they are equal to each other.
    return isWellFormed(a) && isWellFormed(b) && *a == *b;
}

}  // namespace tessavane
