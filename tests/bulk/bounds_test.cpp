// What a peer can make this computer hold: incoming transfers share a memory
// budget and a number of open part files, and an offer beyond them is refused
// (the sender may offer it again later). Offering many large files reads none
// of them whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "bulk/bulk_channel.h"
#include "bulk/bulk_codec.h"
#include "channel_record.h"
#include "crypto/crypto.h"
#include "resident_memory.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::residentBytes;
using testing::TempFolder;
using Wire::PacketType;

// The note the receiver gives each time it refuses an offer because of the memory budget or the
// part-file limit.
constexpr const char* kTooMuch = "bulk: too much is arriving at once, not pulling it now";

// Two channels handing packets straight to each other, on the test's clock.
// The channel calls out without its lock, so this nesting is allowed.
struct DirectPair {
    // Simulated seconds, starting at 1024. It is atomic because the channels read it through their
    // clock callbacks.
    std::atomic<double> now{1024};
    std::shared_ptr<BulkChannel> a, b;
    testing::ChannelRecord recordA, recordB;

    DirectPair() {
        auto clock = [this] { return now.load(); };
        // Each side's sender calls the other side's handle at once, so packets cross within the
        // call, with no queue, loss or delay.
        a = BulkChannel::create([this](PacketType t, ByteView p) { b->handle(t, p, now); }, clock);
        b = BulkChannel::create([this](PacketType t, ByteView p) { a->handle(t, p, now); }, clock);
        recordA.watch(*a);
        recordB.watch(*b);
    }
    // Resets both sides, then waits for pending verification, so that no hashing work is still
    // running when the channels are destroyed.
    ~DirectPair() {
        a->reset();
        b->reset();
        BulkChannel::drainVerification();
    }
    // One 1/64 s tick on both sides, then a wait for pending hash checks, so any delivery
    // completed by this step has been reported before the next one.
    void step() {
        now = now + 1.0 / 64;
        a->tick(now);
        b->tick(now);
        BulkChannel::drainVerification();
    }
    std::size_t results() {
        std::lock_guard guard(recordA.lock);
        return recordA.results.size();
    }
    std::size_t notesAtB(const std::string& text) {
        std::lock_guard guard(recordB.lock);
        return std::size_t(std::count(recordB.notes.begin(), recordB.notes.end(), text));
    }
};

// Writes size bytes from a seeded generator in blocks of 512 KiB (65536 words of 8 bytes), cutting
// the last block to what remains. For example, 1 MiB is exactly two full blocks.
void writeRandomFile(const fs::path& path, std::size_t size, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> block(1 << 16);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < size; done += block.size() * 8) {
        for (auto& v : block) v = gen();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min(size - done, block.size() * 8)));
    }
}

// Forty 64 MiB clipboard offers with IDs of their own, each followed by its
// last chunk: once used to allocate every one of them up front.
TEST(BulkBounds, FortyClipboardOffersStayWithinTheMemoryBudget) {
    TempFolder source;
    // Both real offers are exactly kBulkClipboardLimit bytes, the largest a clipboard offer may
    // be.
    const std::uint64_t size = kBulkClipboardLimit;
    writeRandomFile(source.path() / "one", size, 1);
    writeRandomFile(source.path() / "two", size, 2);
    DirectPair pair;
    std::atomic<int> intact{0}, delivered{0};
    pair.b->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), [&](const BulkDelivery& d) {
        ++delivered;
        if (crypto::sha256(d.payload.data()) == d.hash) ++intact;
    });
    const std::int64_t baseline = residentBytes();

    pair.a->offer(BulkKind::clipboard, BulkFormat::png, source.path() / "one", "one", pair.now);
    pair.a->offer(BulkKind::clipboard, BulkFormat::png, source.path() / "two", "two", pair.now);
    const std::uint32_t count = bulkChunkCount(size);
    // 38 forged offers with IDs 0x7000 to 0x7025, each with its own hash byte and only its last
    // chunk (1024 bytes of 7), so none can complete. Together with the two real offers that makes
    // forty.
    for (std::uint32_t id = 0x7000; id < 0x7000 + 38; ++id) {
        BulkOffer offer{id, BulkKind::clipboard, BulkFormat::png, std::uint32_t(size), count, {}, "junk"};
        offer.hash[0] = std::uint8_t(id);
        pair.b->handle(PacketType::bulkOffer, BulkCodec::encode(offer), pair.now);
        pair.b->handle(PacketType::bulkChunk, BulkCodec::encodeChunk(id, count - 1, Bytes(1024, 7)), pair.now);
    }
    std::int64_t peak = residentBytes();
    // At most 120 simulated seconds (64 steps a second), stopping once both real transfers have
    // finished. Resident memory is sampled every eighth step.
    for (int step = 0; step < 64 * 120 && pair.results() < 2; ++step) {
        pair.step();
        if (step % 8 == 0) peak = std::max(peak, residentBytes());
    }

    ASSERT_EQ(pair.results(), 2u);
    for (auto& r : pair.recordA.results) EXPECT_EQ(r.outcome, BulkOutcome::delivered);
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(intact, 2);
    // Each forged offer is refused with the too-much note, while both real transfers get through.
    EXPECT_EQ(pair.notesAtB(kTooMuch), 38u);
    const std::int64_t slack = 24 << 20;  // the storage backlog and small buffers
    if (testing::kResidentMemoryIsOurs) {
        // Growth must stay below the incoming memory budget plus slack. Where resident memory
        // cannot be attributed to this process, the check is skipped, but the growth is still
        // recorded.
        EXPECT_LT(peak - baseline, std::int64_t(BulkChannel::incomingMemoryBudget) + slack)
            << "resident memory grew by " << (peak - baseline) << " bytes";
    }
    ::testing::Test::RecordProperty("residentGrowth", std::to_string(peak - baseline));
}

// Counts only the entries whose names match the channel's part-file pattern.
std::size_t partFilesIn(const fs::path& folder) {
    std::size_t n = 0;
    for (auto& entry : fs::directory_iterator(folder))
        if (isBulkPartFileName(entry.path().filename().string())) ++n;
    return n;
}

TEST(BulkBounds, ManyFileOffersHoldOnlyWindowsAndBoundedPartFiles) {
    TempFolder source, inbox;
    const std::size_t files = 24;
    const std::uint64_t size = 16u << 20;
    for (std::size_t i = 0; i < files; ++i) {
        fs::path path = source.path() / ("f" + std::to_string(i));
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::uint8_t tail[16] = {std::uint8_t(i)};
        // Each file is 16 MiB, but only its last 16 bytes are written; the rest is a hole. That
        // makes the files cheap to create, and the tail byte i tells them apart.
        ASSERT_EQ(::pwrite(fd, tail, sizeof tail, off_t(size - sizeof tail)), ssize_t(sizeof tail));  // a hole, then a tail
        ::close(fd);
    }
    DirectPair pair;
    std::atomic<int> delivered{0};
    pair.b->observeDeliveries(BulkKind::file, BulkStorage::file(inbox.path()), [&](const BulkDelivery& d) {
        ++delivered;
        // Each delivered file is removed at once, so partFilesIn counts only part files that are
        // still in progress.
        fs::remove(d.payload.url());
    });
    const std::int64_t baseline = residentBytes();
    for (std::size_t i = 0; i < files; ++i)
        pair.a->offer(BulkKind::file, BulkFormat::opaque, source.path() / ("f" + std::to_string(i)), "f", pair.now);

    std::int64_t peak = residentBytes();
    std::size_t mostPartFiles = partFilesIn(inbox.path());
    for (int step = 0; step < 64 * 120 && pair.results() < files; ++step) {
        pair.step();
        if (step % 8 == 0) {
            peak = std::max(peak, residentBytes());
            mostPartFiles = std::max(mostPartFiles, partFilesIn(inbox.path()));
        }
    }

    ASSERT_EQ(pair.results(), files);
    std::size_t refused = 0;
    for (auto& r : pair.recordA.results) refused += r.outcome == BulkOutcome::alreadyThere;
    // Only maxOpenPartFiles offers get a part file. Every other offer ends at the sender as
    // alreadyThere, with one too-much note at the receiver for each.
    EXPECT_EQ(refused, files - BulkChannel::maxOpenPartFiles);
    EXPECT_EQ(std::size_t(delivered), BulkChannel::maxOpenPartFiles);
    EXPECT_EQ(pair.notesAtB(kTooMuch), files - BulkChannel::maxOpenPartFiles);
    EXPECT_LE(mostPartFiles, BulkChannel::maxOpenPartFiles);
    // At least one part file was seen, so the sampling did catch transfers while they were under
    // way.
    EXPECT_GT(mostPartFiles, 0u);
    // 384 MiB offered; read windows, staged blocks and the storage backlog are all it may hold.
    if (testing::kResidentMemoryIsOurs) {
        // 24 files of 16 MiB make 384 MiB offered, yet growth must stay under 40 MiB, so no file
        // may be read whole into memory.
        EXPECT_LT(peak - baseline, std::int64_t(40) << 20) << "resident memory grew by " << (peak - baseline) << " bytes";
    }
    ::testing::Test::RecordProperty("residentGrowth", std::to_string(peak - baseline));
}

}  // namespace
}  // namespace tessavane
