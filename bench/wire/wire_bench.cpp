// Wire::seal and Wire::open against a bare OpenSSL AES-256-GCM seal of the
// same size, so the cost of the datagram framing shows as a ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "core/wire/seal.h"

namespace {

using namespace tessavane;

// The key is 32 bytes, the size AES-256 takes, and is shared by every benchmark here, so the bare
// seal works with the same key as Wire::seal.
const Bytes kKey(32, 0x33);

// The fourth field, 99, is passed again as the first argument of Wire::nonce in BM_BareEvpSeal, so
// the bare seal builds its nonce from the same value.
Wire::Header header() { return {Wire::PacketType::audio, Wire::Flags::none, 0x1234, 99, 0}; }

void BM_WireSeal(benchmark::State& state) {
    const Bytes payload(std::size_t(state.range(0)), 0xA5);
    auto h = header();
    for (auto _ : state) {
        // Raising seq each pass matches the ++seq the bare seal gives Wire::nonce, so neither loop
        // seals twice under the same header.
        ++h.seq;
        auto datagram = Wire::seal(h, payload, kKey, Wire::Direction::toHost);
        benchmark::DoNotOptimize(datagram);
    }
    // Only payload bytes are counted, not header or tag, so the throughput of all three benchmarks
    // compares on equal terms.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_WireOpen(benchmark::State& state) {
    const Bytes payload(std::size_t(state.range(0)), 0xA5);
    // Sealed once outside the loop so only open is timed; the same direction goes to seal and
    // open, and the dereference assumes the seal succeeded.
    const auto datagram = *Wire::seal(header(), payload, kKey, Wire::Direction::fromHost);
    for (auto _ : state) {
        auto opened = Wire::open(datagram, kKey, Wire::Direction::fromHost);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What a hand-written seal costs: one context, one output buffer, the same AAD.
void BM_BareEvpSeal(benchmark::State& state) {
    const Bytes payload(std::size_t(state.range(0)), 0xA5);
    const auto aad = header().encoded();
    std::uint32_t seq = 0;
    for (auto _ : state) {
        const auto iv = Wire::nonce(99, ++seq, Wire::Direction::toHost);
        // The 16 extra bytes hold the GCM tag, which the ctrl call writes right after the
        // ciphertext.
        Bytes out(payload.size() + 16);
        // A fresh context each pass puts setup and teardown into the timing.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), iv.data());
        // A null output makes this update take the header as AAD only, and it must come before the
        // payload update.
        EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), int(aad.size()));
        EVP_EncryptUpdate(ctx, out.data(), &length, payload.data(), int(payload.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + payload.size(), &length);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + payload.size());
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The arguments are payload sizes in bytes.
BENCHMARK(BM_WireSeal)->Arg(100)->Arg(1032);
BENCHMARK(BM_WireOpen)->Arg(100)->Arg(1032);
BENCHMARK(BM_BareEvpSeal)->Arg(100)->Arg(1032);

}  // namespace
