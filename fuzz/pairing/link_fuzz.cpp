// Pairing links pasted or handed over by the system. A link that is accepted names
// a usable port, a host that reads back as one host, and its key in the one
// standard spelling.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/host_port.h"
#include "crypto/crypto.h"
#include "pairing/pairing.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = Pairing::parse(text);
    if (auto* payload = std::get_if<Pairing::Payload>(&result)) {
        check(payload->port != 0 && !payload->host.empty());
        for (char c : payload->host) {
            auto byte = static_cast<unsigned char>(c);
            check(byte >= 0x20 && byte != 0x7F && std::string_view(" /?#@\\").find(c) == std::string_view::npos);
        }
        auto key = crypto::base64Decode(payload->psk);
        check(key && key->size() == 32 && crypto::base64Encode(*key) == payload->psk);
        check(Pairing::fingerprint(payload->psk).has_value());
        check(payload->target() == joinHostPort(payload->host, payload->port));
    } else {
        (void)std::get<PairingError>(result).description();
    }
    Pairing::formatCode(text);
    return 0;
}
