/*
 * A pong parses exactly when at least kPongSize bytes arrive, and it encodes back to those leading
 * bytes. A hello named by the input is 10 bytes plus at most 64 name bytes, and its byte 9 holds
 * the name length.
 */
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "core/wire/link_payloads.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pong = Wire::parsePong(ByteView(data, size));
    if (pong.has_value() != (size >= Wire::kPongSize)) std::abort();
    if (pong && !std::equal(data, data + Wire::kPongSize, Wire::pongPayload(*pong).begin())) std::abort();
    // A hello built from arbitrary name bytes keeps its length rule.
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto hello = Wire::helloPayload(1, name);
    if (hello.size() != 10 + std::min<size_t>(size, 64) || hello[9] != hello.size() - 10) std::abort();
    return 0;
}
