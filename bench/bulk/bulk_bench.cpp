// CPU cost of the bulk channel per chunk, without a network: the receiver's
// handling of one chunk, and a whole object moved between two channels wired
// straight together on a clock of the benchmark's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>

#include "bulk/bulk_channel.h"
#include "bulk/bulk_codec.h"
#include "crypto/crypto.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

// One chunk handled by a receiver that holds the object in memory or in a part
// file. The receive path hands chunks to the storage queue; when that queue
// lags by more than its backlog a chunk is dropped (and would be asked for
// again), so `takenShare` tells what share of the chunks was actually taken.
void receiverPerChunk(benchmark::State& state, bool toFile) {
    const std::uint32_t chunks = 65536;
    Bytes object(std::size_t(chunks) * 1024, 0x5A);
    BulkOffer offer{1, BulkKind::file, BulkFormat::opaque, std::uint32_t(object.size()), chunks, crypto::sha256(object), "x"};
    fs::path dir = fs::temp_directory_path() / "tessavane-bulk-bench";
    auto channel = BulkChannel::create();
    channel->observeDeliveries(BulkKind::file, toFile ? BulkStorage::file(dir) : BulkStorage::memory(),
                               [](const BulkDelivery& d) {
                                   if (d.payload.isFile()) fs::remove(d.payload.url());
                               });
    std::vector<Bytes> packets;
    for (std::uint32_t i = 0; i < chunks; ++i)
        packets.push_back(BulkCodec::encodeChunk(1, i, ByteView(object).subspan(std::size_t(i) * 1024, 1024)));
    std::uint32_t next = chunks;
    std::uint32_t id = 0;
    std::int64_t taken = 0, handled = 0;
    // Chunks of the object just handed in that the receiver kept (all of them once it is gone).
    auto kept = [&] {
        for (auto& p : channel->progress())
            if (p.transferID == id) return std::int64_t(p.chunksDone);
        return std::int64_t(chunks);
    };
    for (auto _ : state) {
        if (next == chunks) {
            state.PauseTiming();
            if (id != 0) taken += kept(), handled += chunks;
            BulkChannel::drainVerification();
            offer.transferID = ++id;
            for (auto& p : packets) p[0] = std::uint8_t(id), p[1] = std::uint8_t(id >> 8);
            channel->handle(Wire::PacketType::bulkOffer, BulkCodec::encode(offer), 0);
            next = 0;
            state.ResumeTiming();
        }
        channel->handle(Wire::PacketType::bulkChunk, packets[next++], 0);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 1024);
    taken += next == 0 ? 0 : std::min<std::int64_t>(kept(), next);
    handled += next;
    if (handled > 0) state.counters["takenShare"] = double(taken) / double(handled);
    channel->reset();
    BulkChannel::drainVerification();
    fs::remove_all(dir);
}
BENCHMARK_CAPTURE(receiverPerChunk, memory, false);
BENCHMARK_CAPTURE(receiverPerChunk, file, true);

// A 64 MiB object from one channel to the other, both sides' work counted:
// offering (hashing), chunks, acknowledgements and verification.
void wholeObject(benchmark::State& state) {
    Bytes object(64u << 20, 0xA5);
    for (auto _ : state) {
        std::atomic<double> now{0};
        std::shared_ptr<BulkChannel> a, b;
        auto clock = [&now] { return now.load(); };
        a = BulkChannel::create([&](Wire::PacketType t, ByteView p) { b->handle(t, p, now); }, clock);
        b = BulkChannel::create([&](Wire::PacketType t, ByteView p) { a->handle(t, p, now); }, clock);
        std::atomic<bool> done{false};
        a->observeFinished([&](const BulkResult&) { done = true; });
        b->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), [](const BulkDelivery&) {});
        a->offer(BulkKind::clipboard, BulkFormat::opaque, object, "bench", now);
        for (int step = 0; step < 64 * 600 && !done; ++step) {
            now = now + 1.0 / 64;
            a->tick(now);
            b->tick(now);
            BulkChannel::drainVerification();
        }
        if (!done) state.SkipWithError("the object did not arrive");
        state.counters["linkSeconds"] = now.load();
    }
    state.SetItemsProcessed(state.iterations() * (object.size() / 1024));
    state.SetBytesProcessed(state.iterations() * std::int64_t(object.size()));
}
BENCHMARK(wholeObject)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tessavane
