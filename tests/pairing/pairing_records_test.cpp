/*
 * Checks the pairing code helpers, the code-sealed link blob, the key fingerprint and the link
 * parser against fixed known answers and edge cases. A typed code is normalised before it is used:
 * the rendezvous ID and the derived key ignore case, spaces and dashes. The key derived from a
 * code seals a link that open() gives back only for the same code. Parsed links become a Payload
 * whose target string endpointParts reads back, and each refused link is compared with one exact
 * PairingError value. The constants below feed several tests, so changing one changes every known
 * answer built on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/config/endpoint.h"
#include "crypto/crypto.h"
#include "pairing/pairing.h"
#include "pairing/pairing_seal.h"
#include "text/l.h"

namespace tessavane {
namespace {

// Fills count bytes counting up from `from`, wrapping modulo 256 through the cast; range(0x10, 16)
// gives the 10..1F salt and range(0xA0, 12) the A0..AB nonce named in the comment below.
Bytes range(std::uint8_t from, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
}

// Expected values below come from Python: hashlib.sha256 / hashlib.pbkdf2_hmac('sha256', code, salt, 600000, 32)
// and cryptography's AESGCM(key).encrypt(nonce, link, b"\x01"), with key = 00..1F, salt = 10..1F, nonce = A0..AB.
const std::string kCode = "ABCDEFGHJKLM";
// The link that the seal tests round-trip; its k value is the unpadded form of kPsk, and parse()
// hands it back padded as kPsk.
const std::string kLink = "tessavane://pair?v=1&h=192.168.1.20&p=47702&k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8&n=Desk";
// The exact seal() output for kLink under the key from kCode and the range() salt and nonce; it
// holds only while every fixture it was computed from stays unchanged.
const std::string kSealed =
    "ARAREhMUFRYXGBkaGxwdHh+goaKjpKWmp6ipqqv5IwpuQK/V6RtRFAyfsfqV0hcfmEnRgxxmpBrQm+R50tuCF0ZgKzSLR3x1U8lgXOW+bh62podpXRueoNiBwTQRip8u7bhlWLxijBxkg2ehP6pdGHjuEz8d2YStkiW/nXMTC9bddOnjF0WoesOOgHWw";
// The same key as the k value in kLink, in the padded form that parse() returns and fingerprint()
// requires.
const std::string kPsk = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// One input drives three helpers: normalizedCode upper-cases and drops anything outside the
// alphabet (I, O, 0, 1, spaces, dashes, stray bytes), formatCode groups the first 12 kept
// characters in fours, and isCompleteCode is true only for twelve upper-case alphabet characters,
// so a 14-character input formats to 12.
TEST(PairingCode, NormaliseFormatAndComplete) {
    struct Case { std::string typed; std::string normalized; std::string formatted; bool complete; };
    std::vector<Case> cases = {
        {" ab cd-ef gh jk lm np", "ABCDEFGHJKLMNP", "ABCD-EFGH-JKLM", false},
        {"IO01 io01", "", "", false},
        {"abcde", "ABCDE", "ABCD-E", false},
        {"ABCD", "ABCD", "ABCD", false},
        {"", "", "", false},
        {"ABCD-EFGH-JKLM", "ABCDEFGHJKLM", "ABCD-EFGH-JKLM", true},
        {"ABCD-EFGH-JKL", "ABCDEFGHJKL", "ABCD-EFGH-JKL", false},
        {"abcd-efgh-jklm", "ABCDEFGHJKLM", "ABCD-EFGH-JKLM", false},  // completeness does not upper-case
        {"\xc3\xa9" "ABCDEFGHJKLM", "ABCDEFGHJKLM", "ABCD-EFGH-JKLM", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pairing::normalizedCode(c.typed), c.normalized) << c.typed;
        EXPECT_EQ(Pairing::formatCode(c.typed), c.formatted) << c.typed;
        EXPECT_EQ(Pairing::isCompleteCode(c.typed), c.complete) << c.typed;
    }
    // Pairing and PairingSeal each hold an alphabet; this ties them, so a change to one without
    // the other fails here.
    EXPECT_EQ(std::string(Pairing::codeAlphabet.begin(), Pairing::codeAlphabet.end()), PairingSeal::alphabet);
}

TEST(PairingSeal, KnownAnswers) {
    // The ID depends only on the normalised code, so the lower-case dashed spelling on the next
    // line must give the same string.
    EXPECT_EQ(PairingSeal::rendezvousID(kCode), "4LOqwUPRLNoO32m2wIgtUQ");
    EXPECT_EQ(PairingSeal::rendezvousID("abcd-efgh-jklm"), "4LOqwUPRLNoO32m2wIgtUQ");

    Bytes salt = range(0x10, 16);
    Bytes nonce = range(0xA0, 12);
    Bytes key = PairingSeal::deriveKey(kCode, salt);
    EXPECT_EQ(crypto::hex(key), "64bd8ad355ded69f8554ef5dbbcf84d768943f42aff8ee523c212b7c4c9fc6aa");
    // deriveKey normalises too: mixed spaces and dashes in lower case still derive the same 32
    // bytes.
    EXPECT_EQ(PairingSeal::deriveKey("abcd efgh-jklm", salt), key);

    // Sealing with a caller-given salt and nonce is deterministic, which is what lets the output
    // be compared with a fixed string.
    EXPECT_EQ(PairingSeal::seal(key, salt, nonce, kLink), kSealed);
    EXPECT_EQ(PairingSeal::open(kCode, kSealed), kLink);
    // open() trims surrounding whitespace and line breaks from the blob and normalises the code
    // before deriving the key.
    EXPECT_EQ(PairingSeal::open("abcd-efgh-jklm", "\n " + kSealed + "\r\n"), kLink);
    // A code one letter off derives another key, so authentication fails and open() returns
    // nullopt instead of garbage.
    EXPECT_EQ(PairingSeal::open("ABCDEFGHJKLN", kSealed), std::nullopt);
}

// Salt must be exactly 16 bytes and nonce exactly 12; both seal() overloads refuse anything else
// with nullopt.
TEST(PairingSeal, SealedLayoutEdges) {
    Bytes salt = range(0x10, 16);
    Bytes nonce = range(0xA0, 12);
    Bytes key = PairingSeal::deriveKey(kCode, salt);
    EXPECT_EQ(PairingSeal::seal(key, Bytes(15), nonce, "x"), std::nullopt);
    EXPECT_EQ(PairingSeal::seal(key, salt, Bytes(13), "x"), std::nullopt);
    EXPECT_EQ(PairingSeal::seal(kCode, Bytes(17), nonce, "x"), std::nullopt);

    auto empty = PairingSeal::seal(key, salt, nonce, "");
    ASSERT_TRUE(empty);
    Bytes raw = *crypto::base64Decode(*empty);
    // An empty link still yields 45 bytes: 1 version byte, 16 salt, 12 nonce and a 16-byte GCM
    // tag, which is the smallest blob open() accepts.
    ASSERT_EQ(raw.size(), 45u);
    EXPECT_EQ(PairingSeal::open(kCode, *empty), "");

    // One byte under that minimum is refused before any decryption is tried.
    Bytes shorter(raw.begin(), raw.end() - 1);
    EXPECT_EQ(PairingSeal::open(kCode, crypto::base64Encode(shorter)), std::nullopt);
    Bytes wrongVersion = raw;
    wrongVersion[0] = 2;
    EXPECT_EQ(PairingSeal::open(kCode, crypto::base64Encode(wrongVersion)), std::nullopt);
    Bytes damaged = *crypto::base64Decode(kSealed);
    // Offset 40 lies past the 29-byte header, inside the encrypted part, so flipping one bit there
    // makes the tag check fail.
    damaged[40] ^= 1;
    EXPECT_EQ(PairingSeal::open(kCode, crypto::base64Encode(damaged)), std::nullopt);
    EXPECT_EQ(PairingSeal::open(kCode, "not base64"), std::nullopt);

    // Authentic but not UTF-8.
    auto binary = PairingSeal::seal(key, salt, nonce, std::string("\xff\xfe", 2));
    // The blob authenticates, yet open() still refuses it because the plaintext is not valid
    // UTF-8.
    EXPECT_EQ(PairingSeal::open(kCode, *binary), std::nullopt);
}

// Only a 32-byte key in padded base64 gets a fingerprint: 16 bytes, a trailing newline or missing
// padding all give nullopt.
TEST(PairingFingerprint, KnownAnswerAndBadKeys) {
    // Python: sha256(b"tessavane-fingerprint-v1" + key)[:8].hex().upper(), grouped by four.
    auto fingerprint = Pairing::fingerprint(kPsk);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint, "E1FB \xc2\xb7 4F20 \xc2\xb7 DC7D \xc2\xb7 C02C");
    EXPECT_EQ(Pairing::fingerprint(crypto::base64Encode(Bytes(16, 1))), std::nullopt);
    EXPECT_EQ(Pairing::fingerprint(kPsk + "\n"), std::nullopt);  // not trimmed
    EXPECT_EQ(Pairing::fingerprint("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"), std::nullopt);
}

// Reports the error's description as a failure; std::get then throws, and gtest records that as a
// failure of the test too.
Pairing::Payload payloadOf(const Pairing::Result& result) {
    if (auto* error = std::get_if<PairingError>(&result)) ADD_FAILURE() << "failed: " << error->description();
    return std::get<Pairing::Payload>(result);
}

TEST(PairingLink, AcceptedLinks) {
    // Missing pieces are filled in: no v is taken as version 1 and no n gives the translated
    // fallback name.
    EXPECT_EQ(payloadOf(Pairing::parse(std::string_view(kLink))), (Pairing::Payload{"192.168.1.20", 47702, kPsk, "Desk"}));

    const std::string k = "k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    struct Case { std::string text; Pairing::Payload expected; };
    // The cases show scheme and host matched without case, leading zeros in v and p allowed,
    // surrounding whitespace trimmed, the last repeated h winning, a bare n reading as absent, an
    // empty n kept as an empty name, URL-safe key letters turned into standard ones, and each
    // control or line-breaking character in a name replaced by one space, so CR then tab leaves
    // two spaces after A.
    std::vector<Case> cases = {
        {"TESSAVANE://PAIR?h=pc.local&p=1&" + k, {"pc.local", 1, kPsk, L::t("pair.pcFallbackName")}},
        {"tessavane://pair?v=0001&h=a&p=00080&" + k, {"a", 80, kPsk, L::t("pair.pcFallbackName")}},
        {"  tessavane://pair?h=a&p=9&" + k + "=&n=\n", {"a", 9, kPsk, ""}},
        {"tessavane://pair?h=fe80::1&p=65535&" + k + "&n=Big%20PC", {"fe80::1", 65535, kPsk, "Big PC"}},
        {"tessavane://pair?h=x&h=y&p=2&" + k + "&n=gone&n", {"y", 2, kPsk, L::t("pair.pcFallbackName")}},
        {"tessavane://pair?h=x&p=2&k=-_8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", {"x", 2, "+/8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", L::t("pair.pcFallbackName")}},
        // A name cannot start a log line of its own or turn the rest of one around.
        {"tessavane://pair?h=a&p=1&" + k + "&n=Evil%0Atessavane:%20state%20%E2%86%92%20ok", {"a", 1, kPsk, "Evil tessavane: state \u2192 ok"}},
        {"tessavane://pair?h=a&p=1&" + k + "&n=A%0D%09B%C2%85C%E2%80%A8D%E2%80%AEE%1B[2J", {"a", 1, kPsk, "A  B C D E [2J"}},
    };
    for (const auto& c : cases) EXPECT_EQ(payloadOf(Pairing::parse(std::string_view(c.text))), c.expected) << c.text;

    // The target written when a payload is applied reads back to the same host and port.
    for (const auto& [host, port, target] : std::vector<std::tuple<std::string, std::uint16_t, std::string>>{
             {"fe80::1", 47702, "[fe80::1]:47702"}, {"10.0.0.1", 1, "10.0.0.1:1"}, {"pc.local", 65535, "pc.local:65535"}}) {
        Pairing::Payload payload{host, port, kPsk, "x"};
        EXPECT_EQ(payload.target(), target);
        EXPECT_EQ(endpointParts(payload.target()), (Endpoint{host, port}));
    }
}

// Input that is empty, blank or not a URL is malformed; a wrong scheme or path is notALink; any v
// other than exactly 1 reports its decoded text; a port outside 1..65535, a missing host or a host
// with separators or control characters is malformed; a missing, empty, wrongly sized or
// non-canonical key is badKey, while a k that cannot be percent-decoded is malformed.
TEST(PairingLink, RefusedLinks) {
    const std::string k = "k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    const std::string k31 = "k=" + crypto::base64Encode(Bytes(31, 5));
    struct Case { std::string text; PairingError expected; };
    std::vector<Case> cases = {
        {"", PairingError::malformed()},
        {"   \n", PairingError::malformed()},
        {"tessavane://pair?h=a b&p=1&" + k, PairingError::malformed()},  // a space: not a URL
        {"http://pair?h=a&p=1&" + k, PairingError::notALink()},
        {"tessavane://other?h=a&p=1&" + k, PairingError::notALink()},
        {"tessavane:pair?h=a&p=1&" + k, PairingError::notALink()},
        {"pair?h=a&p=1&" + k, PairingError::notALink()},
        {"tessavane://pair?v=2&h=a&p=1&" + k, PairingError::version("2")},
        {"tessavane://pair?v=one&h=a&p=1&" + k, PairingError::version("one")},
        // Versions that wrap, carry a sign or another notation are not 1.
        {"tessavane://pair?v=92233720368547758081&h=a&p=1&" + k, PairingError::version("92233720368547758081")},
        {"tessavane://pair?v=18446744073709551617&h=a&p=1&" + k, PairingError::version("18446744073709551617")},
        {"tessavane://pair?v=-1&h=a&p=1&" + k, PairingError::version("-1")},
        {"tessavane://pair?v=%2B1&h=a&p=1&" + k, PairingError::version("+1")},
        {"tessavane://pair?v=0x1&h=a&p=1&" + k, PairingError::version("0x1")},
        {"tessavane://pair?v=1.0&h=a&p=1&" + k, PairingError::version("1.0")},
        {"tessavane://pair?v=%201&h=a&p=1&" + k, PairingError::version(" 1")},
        {"tessavane://pair?v=%EF%BC%91&h=a&p=1&" + k, PairingError::version("\uFF11")},  // a full-width one
        {"tessavane://pair?v=&h=a&p=1&" + k, PairingError::version("")},
        {"tessavane://pair?h=a&p=%2B1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a&p=18446744073709551617&" + k, PairingError::malformed()},
        {"tessavane://pair?v=1&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a&p=65536&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a&p=-1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a&p=0&" + k, PairingError::malformed()},
        // Hosts that would not read back as one host once written into a target.
        {"tessavane://pair?h=a%20b&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a%2Fb&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a%3Fb&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=a%23b&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=me%40pc&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=pc%0A&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=%7F&p=1&" + k, PairingError::malformed()},
        {"tessavane://pair?h=pc%C2%85x&p=1&" + k, PairingError::malformed()},      // NEL
        {"tessavane://pair?h=pc%E2%80%A8x&p=1&" + k, PairingError::malformed()},  // a line separator
        // The same key bytes spelt with stray bits after them.
        {"tessavane://pair?h=a&p=1&k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9", PairingError::badKey()},
        {"tessavane://pair?h=a&p=1", PairingError::badKey()},
        {"tessavane://pair?h=a&p=1&" + k31, PairingError::badKey()},
        {"tessavane://pair?h=a&p=1&k=%%%", PairingError::malformed()},
        {"tessavane://pair?h=a&p=1&k=", PairingError::badKey()},
    };
    for (const auto& c : cases) {
        auto result = Pairing::parse(std::string_view(c.text));
        // Asserting the alternative first keeps std::get on the next line from throwing.
        ASSERT_TRUE(std::holds_alternative<PairingError>(result)) << c.text;
        EXPECT_EQ(std::get<PairingError>(result), c.expected) << c.text << ": " << std::get<PairingError>(result).description();
    }
    // Without v the same link is accepted.
    EXPECT_TRUE(std::holds_alternative<Pairing::Payload>(Pairing::parse(std::string_view("tessavane://pair?h=a&p=1&" + k))));
}

// The version text names both the given version and the supported one, unreachable() keeps the
// system's message, and no text may still read as a raw "pairing." translation key.
TEST(PairingError, TextsCarryTheirDetails) {
    std::string version = PairingError::version("7").what();
    EXPECT_NE(version.find('7'), std::string::npos);
    EXPECT_NE(version.find('1'), std::string::npos);
    EXPECT_NE(std::string(PairingError::unreachable("Connection refused").what()).find("Connection refused"), std::string::npos);
    std::vector<PairingError> all = {PairingError::notALink(), PairingError::malformed(), PairingError::badKey(),
                                     PairingError::refused(), PairingError::badAnswer(), PairingError::plaintext()};
    for (const auto& e : all) {
        std::string text = e.what();
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("pairing."), std::string::npos) << "untranslated key " << text;
    }
}

}  // namespace
}  // namespace tessavane
