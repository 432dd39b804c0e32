// Pairing links pasted or handed over by the system.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/crypto.h"
#include "pairing/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    auto result = Pairing::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto* payload = std::get_if<Pairing::Payload>(&result)) {
        auto key = crypto::base64Decode(payload->psk);
        if (payload->host.empty() || !key || key->size() != 32) std::abort();
        if (!Pairing::fingerprint(payload->psk)) std::abort();
    } else {
        (void)std::get<PairingError>(result).description();
    }
    Pairing::formatCode(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
