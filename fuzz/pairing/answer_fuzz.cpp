// Whatever a pairing service sends back: an answer that reads has an HTTP status
// and a body taken from after the head.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/pairing/pairing_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto answer = PairingExchange::Answer::parse(bytes);
    if (!answer) return 0;
    if (answer->status < 100 || answer->status > 599) std::abort();
    if (answer->body.size() + 4 > bytes.size() || !bytes.ends_with(answer->body)) std::abort();
    if (bytes.substr(0, bytes.size() - answer->body.size()).find("\r\n\r\n") != bytes.size() - answer->body.size() - 4)
        std::abort();
    return 0;
}
