/*
 * Parses arbitrary bytes as a peer. A peer that parses must have a nonzero port, and its rebuilt
 * payload must match the leading input bytes; trailing bytes are allowed.
 */
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "core/wire/link_payloads.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto candidate = Wire::parsePeer(ByteView(data, size));
    if (!candidate) return 0;
    if (candidate->port == 0) std::abort();
    // The text form must name the same address again.
    const auto again = Wire::peerPayload(candidate->address, candidate->port);
    if (!again || again->size() > size || !std::equal(again->begin(), again->end(), data)) std::abort();
    return 0;
}
