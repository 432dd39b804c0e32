// A 2 GiB file (sparse on the sending side) goes from one channel to another
// in this process: neither side may hold more of it in memory than its fixed
// buffers (256 KiB read window, 256 KiB pending buffer, two 256 KiB chunk
// maps), so resident memory must not grow by more than 16 MiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "bulk/bulk_channel.h"
#include "resident_memory.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::residentBytes;

TEST(BulkMemory, TwoGibibyteFileKeepsResidentMemoryBounded) {
    if (!testing::kResidentMemoryIsOurs) GTEST_SKIP() << "a sanitizer's shadow memory inflates resident memory";
    fs::path dir = fs::temp_directory_path() / ("bulk-memory-" + std::to_string(::getpid()));
    fs::create_directories(dir / "inbox");
    fs::path source = dir / "sparse.bin";
    const std::uint64_t size = 2ull << 30;
    {
        int fd = ::open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, off_t(size - 3)), 3);  // a hole, then three bytes
        ::close(fd);
    }

    std::atomic<double> now{1024};
    auto clock = [&now] { return now.load(); };
    // Packets go straight into the other channel: no queue in between that
    // would count against the budget. The channel calls out without its
    // lock, so this nesting is allowed.
    std::shared_ptr<BulkChannel> a, b;
    a = BulkChannel::create([&](Wire::PacketType t, ByteView p) { b->handle(t, p, now); }, clock);
    b = BulkChannel::create([&](Wire::PacketType t, ByteView p) { a->handle(t, p, now); }, clock);
    std::mutex lock;
    std::optional<BulkResult> result;
    std::optional<fs::path> received;
    a->observeFinished([&](const BulkResult& r) {
        std::lock_guard guard(lock);
        result = r;
    });
    b->observeDeliveries(BulkKind::file, BulkStorage::file(dir / "inbox"), [&](const BulkDelivery& d) {
        std::lock_guard guard(lock);
        received = d.payload.url();
    });

    a->offer(BulkKind::file, BulkFormat::opaque, source, "sparse.bin", now);
    const std::int64_t baseline = residentBytes();
    std::int64_t peak = baseline;
    auto done = [&] {
        std::lock_guard guard(lock);
        return result.has_value();
    };
    for (int step = 0; step < 64 * 600 && !done(); ++step) {
        now = now + 1.0 / 64;
        a->tick(now);
        b->tick(now);
        BulkChannel::drainVerification();
        if (step % 16 == 0) peak = std::max(peak, residentBytes());
    }
    peak = std::max(peak, residentBytes());

    ASSERT_TRUE(done()) << "not finished in 600 s of link time";
    EXPECT_EQ(result->outcome, BulkOutcome::delivered);
    ASSERT_TRUE(received);
    EXPECT_EQ(fs::file_size(*received), size);
    const std::int64_t fixedBuffers = 2 * 262'144 + 2 * 262'144 + 263'168;
    EXPECT_LT(peak - baseline, fixedBuffers + (16 << 20)) << "resident memory grew by " << (peak - baseline) << " bytes";
    ::testing::Test::RecordProperty("residentGrowth", std::to_string(peak - baseline));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tessavane
