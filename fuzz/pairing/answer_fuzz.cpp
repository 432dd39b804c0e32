// Whatever a pairing service sends back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/pairing/pairing_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto answer = PairingExchange::Answer::parse(bytes);
    if (answer && answer->body.size() + 4 > bytes.size()) std::abort();
    return 0;
}
