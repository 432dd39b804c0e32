// A live channel fed a run of packets: each record is a type byte, a 16-bit
// length and that many payload bytes. It holds an outgoing transfer and
// observers of both kinds, so every handler has state to trip over. A type
// byte with its high bit set aims the packet at the outgoing transfer (its ID
// is random) by writing that ID over the payload's first four bytes.
//
// Beyond surviving: what incoming transfers hold stays within the channel's
// bounds, a delivered object matches its offer's hash, and no part file is
// left once the channel is reset. Writes and verification are drained after
// every packet, so a run reproduces.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bulk/bulk_channel.h"
#include "bulk/file_digest.h"
#include "crypto/crypto.h"

using namespace tessavane;

namespace {

namespace fs = std::filesystem;

std::size_t partFilesIn(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code error;
    for (auto& entry : fs::directory_iterator(folder, error))
        if (isBulkPartFileName(entry.path().filename().string())) ++n;
    return n;
}

BulkHash hashOf(const BulkPayload& payload) {
    if (!payload.isFile()) return crypto::sha256(payload.data());
    crypto::Sha256 hash;
    std::ifstream in(payload.url(), std::ios::binary);
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), std::size_t(in.gcount())));
    }
    return hash.finish();
}

void checkBounds(const BulkChannel& channel) {
    std::uint64_t inMemory = 0;
    std::size_t files = 0, incoming = 0;
    for (auto& p : channel.progress()) {
        if (p.chunksDone > p.chunkCount) std::abort();
        if (p.direction != BulkDirection::incoming) continue;
        ++incoming;
        if (p.kind == BulkKind::clipboard) inMemory += p.size;
        else ++files;
    }
    if (incoming > BulkChannel::maxIncoming || inMemory > BulkChannel::incomingMemoryBudget ||
        files > BulkChannel::maxOpenPartFiles)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("tessavane-bulk-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(path);
        return path;
    }();
    static std::atomic<BulkTime> now{100};  // read by the verification thread too
    auto channel = BulkChannel::create([](Wire::PacketType, ByteView) {}, [] { return now.load(); });
    auto delivered = [](const BulkDelivery& d) {
        if (hashOf(d.payload) != d.hash) std::abort();
        if (d.payload.isFile()) fs::remove(d.payload.url());
    };
    channel->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), delivered);
    channel->observeDeliveries(BulkKind::file, BulkStorage::file(folder), delivered);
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
        BulkChannel::drainVerification();
        checkBounds(*channel);
        if (partFilesIn(folder) > BulkChannel::maxOpenPartFiles) std::abort();
    }
    channel->reset();
    BulkChannel::drainVerification();
    channel.reset();
    BulkChannel::drainVerification();
    if (partFilesIn(folder) != 0) std::abort();
    return 0;
}
