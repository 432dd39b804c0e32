/*
 * Implements Pairing's short-code helpers and key fingerprints. Codes are normalised through
 * PairingSeal's alphabet and formatted in dash-separated groups, and a 32-byte key is hashed with
 * a fixed prefix into a short grouped hex fingerprint.
 */
#include "common/host_port.h"
#include "crypto/crypto.h"
#include "pairing/pairing.h"
#include "pairing/pairing_seal.h"

namespace tessavane {

const std::array<char, 32> Pairing::codeAlphabet = [] {
    std::array<char, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = PairingSeal::alphabet[i];
    return out;
}();

std::string Pairing::Payload::target() const { return joinHostPort(host, port); }

std::string Pairing::normalizedCode(std::string_view text) { return PairingSeal::normalise(text); }

std::string Pairing::formatCode(std::string_view text) {
    // Only the first 12 accepted characters are kept, so "abcd efgh jkmn pq" becomes
    // "ABCD-EFGH-JKMN".
    std::string clean = normalizedCode(text).substr(0, 12);
    std::string out;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += '-';
        out += clean[i];
    }
    return out;
}

bool Pairing::isCompleteCode(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        // Characters are matched as they stand, so lowercase letters are not counted here, unlike
        // in normalizedCode; 11 or 13 matches is not complete.
        if (PairingSeal::alphabet.find(c) != std::string_view::npos) ++count;
    }
    return count == 12;
}

std::optional<std::string> Pairing::fingerprint(std::string_view base64Key) {
    auto key = crypto::base64Decode(base64Key);
    if (!key || key->size() != 32) return std::nullopt;
    crypto::Sha256 hash;
    hash.update(asBytes("tessavane-fingerprint-v1"));
    hash.update(*key);
    crypto::Digest digest = hash.finish();
    // The first 8 digest bytes give 16 hex digits, shown upper-cased as four groups of four joined
    // by a middle dot.
    std::string digits = crypto::hex(ByteView(digest.data(), 8));
    for (char& c : digits) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string out;
    for (std::size_t group = 0; group < 4; ++group) {
        if (group > 0) out += " \u00B7 ";
        out += digits.substr(group * 4, 4);
    }
    return out;
}

}  // namespace tessavane
