// How long the key derivation keeps a user waiting after typing the code.
#include <benchmark/benchmark.h>

#include "common/bytes.h"
#include "pairing/pairing_seal.h"

namespace {

void deriveKey(benchmark::State& state) {
    tessavane::Bytes salt(tessavane::PairingSeal::saltBytes, 0x42);
    for (auto _ : state) benchmark::DoNotOptimize(tessavane::PairingSeal::deriveKey("ABCD-EFGH-JKLM", salt));
    state.SetLabel("600000 rounds of PBKDF2-HMAC-SHA256");
}
BENCHMARK(deriveKey)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
