// Sealed answers, damaged or forged, and seals made from the input: what is sealed
// opens back to the same text, and neither another code nor any changed byte opens it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "crypto/crypto.h"
#include "pairing/pairing_seal.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::string_view kCode = "ABCD-EFGH-JKLM";

// Each key derivation is 600,000 rounds: the keys of the fixed salt are made once.
const tessavane::Bytes& salt() {
    static const tessavane::Bytes bytes(tessavane::PairingSeal::saltBytes, 0x5A);
    return bytes;
}
const tessavane::Bytes& key() {
    static const tessavane::Bytes bytes = tessavane::PairingSeal::deriveKey(kCode, salt());
    return bytes;
}
const tessavane::Bytes& otherKey() {
    static const tessavane::Bytes bytes = tessavane::PairingSeal::deriveKey("ABCD-EFGH-JKLN", salt());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // As it arrives: any outcome but a crash will do.
    PairingSeal::open(key(), input);

    // Sealed here: the first 12 bytes are the nonce, the 13th picks the byte to damage.
    if (size < PairingSeal::nonceBytes + 1) return 0;
    const ByteView nonce(data, PairingSeal::nonceBytes);
    const std::size_t pick = data[PairingSeal::nonceBytes];
    const std::string text(input.substr(PairingSeal::nonceBytes + 1));
    auto sealed = PairingSeal::seal(key(), salt(), nonce, text);
    check(sealed.has_value());
    auto opened = PairingSeal::open(key(), *sealed);
    check(isValidUtf8(text) ? opened == text : !opened.has_value());
    check(!PairingSeal::open(otherKey(), *sealed));

    auto bytes = *crypto::base64Decode(*sealed);
    const std::size_t at = 1 + PairingSeal::saltBytes + pick % (bytes.size() - 1 - PairingSeal::saltBytes);
    bytes[at] ^= 0x01;  // a nonce, ciphertext or tag byte
    check(!PairingSeal::open(key(), crypto::base64Encode(bytes)));
    bytes[at] ^= 0x01;
    bytes[0] ^= static_cast<std::uint8_t>(1 + pick % 255);  // the version
    check(!PairingSeal::open(key(), crypto::base64Encode(bytes)));
    return 0;
}
