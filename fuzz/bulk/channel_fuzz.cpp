// A live channel fed a run of packets: each record is a type byte, a 16-bit
// length and that many payload bytes. It holds an outgoing transfer and
// observers of both kinds, so every handler has state to trip over. A type
// byte with its high bit set aims the packet at the outgoing transfer (its ID
// is random) by writing that ID over the payload's first four bytes.
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "bulk/bulk_channel.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tessavane-bulk-fuzz";
    static std::atomic<BulkTime> now{100};  // read by the verification thread too
    auto channel = BulkChannel::create([](Wire::PacketType, ByteView) {}, [] { return now.load(); });
    channel->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), [](const BulkDelivery&) {});
    channel->observeDeliveries(BulkKind::file, BulkStorage::file(folder), [](const BulkDelivery& d) {
        if (d.payload.isFile()) std::filesystem::remove(d.payload.url());
    });
    std::uint32_t outgoing = channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(3000, 'x'), "text", now);
    Bytes scratch;

    ByteView rest(data, size);
    int packets = 0;
    while (rest.size() >= 3 && packets++ < 256) {
        std::uint8_t type = rest[0];
        std::size_t length = std::min<std::size_t>(readLE<std::uint16_t>(rest, 1), rest.size() - 3);
        ByteView payload = rest.subspan(3, length);
        rest = rest.subspan(3 + length);
        if ((type & 0x80) && payload.size() >= 4) {
            scratch.assign(payload.begin(), payload.end());
            for (int i = 0; i < 4; ++i) scratch[i] = std::uint8_t(outgoing >> (8 * i));
            payload = scratch;
        }
        if (auto packetType = Wire::packetType(type & 0x7F)) channel->handle(*packetType, payload, now);
        now = now + 0.05;
        channel->tick(now);
    }
    for (auto& p : channel->progress())
        if (p.chunksDone > p.chunkCount) std::abort();
    channel->reset();
    return 0;
}
