// Sealed answers, damaged or forged.
#include <cstdint>
#include <string_view>

#include "pairing/pairing_seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    PairingSeal::open("ABCD-EFGH-JKLM", std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
