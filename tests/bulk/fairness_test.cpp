// How one sender shares its rate among transfers: a clipboard item is not held
// behind a large file, and files offered together move together.
#include <map>

#include "transfer_both_ways.h"

namespace tessavane {
namespace {

using testing::LossyLink;
using testing::randomBytes;
using testing::TempFolder;
using testing::writeFile;

// When each of A's transfers ended, on the link's clock.
struct FinishTimes {
    // The observer writes into at and the test reads it, so both take this lock.
    std::mutex lock;
    std::map<std::uint32_t, std::pair<double, BulkOutcome>> at;

    explicit FinishTimes(LossyLink& link) {
        link.a.channel->observeFinished([this, &link](const BulkResult& r) {
            std::lock_guard guard(lock);
            // Notes the link clock at the moment each result comes in, together with its outcome,
            // under the transfer's id.
            at[r.transferID] = {link.now.load(), r.outcome};
        });
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return at.size();
    }
};

TEST(BulkFairness, ClipboardItemOvertakesALargeFile) {
    TempFolder source, inbox;
    LossyLink link(21);
    link.b.receive(BulkKind::file, BulkStorage::file(inbox.path()));
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    FinishTimes finish(link);
    // 48 MiB of random bytes from seed 21, so the file is still being sent when the clipboard item
    // comes.
    writeFile(source.path() / "big.bin", randomBytes(48u << 20, 21));

    const double start = link.now;
    std::uint32_t file = link.a.channel->offer(BulkKind::file, BulkFormat::opaque, source.path() / "big.bin", "big.bin", link.now);
    while (link.now < start + 0.2) link.step();
    std::uint32_t clip = link.a.channel->offer(BulkKind::clipboard, BulkFormat::png, randomBytes(4u << 20, 22), "clip", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finish.count() == 2; }, 120));

    EXPECT_EQ(finish.at[clip].second, BulkOutcome::delivered);
    EXPECT_EQ(finish.at[file].second, BulkOutcome::delivered);
    EXPECT_LT(finish.at[clip].first, finish.at[file].first);
    // Sent alone from a standing start, 4 MiB would take about 1.3 s.
    EXPECT_LT(finish.at[clip].first - start, 3.0);
}

TEST(BulkFairness, FilesOfferedTogetherFinishTogether) {
    TempFolder source, inbox;
    LossyLink link(23);
    // Sets a 50 ms one-way delay in both directions, so both transfers go through the rate ramp
    // over a real round trip.
    link.proxy.towardA.delay = link.proxy.towardB.delay = 0.05;
    link.b.receive(BulkKind::file, BulkStorage::file(inbox.path()));
    FinishTimes finish(link);
    writeFile(source.path() / "one.bin", randomBytes(16u << 20, 23));
    writeFile(source.path() / "two.bin", randomBytes(16u << 20, 24));

    const double start = link.now;
    std::uint32_t one = link.a.channel->offer(BulkKind::file, BulkFormat::opaque, source.path() / "one.bin", "one.bin", link.now);
    std::uint32_t two = link.a.channel->offer(BulkKind::file, BulkFormat::opaque, source.path() / "two.bin", "two.bin", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finish.count() == 2; }, 120));

    EXPECT_EQ(finish.at[one].second, BulkOutcome::delivered);
    EXPECT_EQ(finish.at[two].second, BulkOutcome::delivered);
    const double first = finish.at[one].first - start, second = finish.at[two].first - start;
    // The gap between the two finishing times must be no more than 20% of the later one. For
    // example, 10 s and 8.5 s differ by 1.5 s, which is within the 2 s allowed.
    EXPECT_LE(std::abs(first - second), 0.2 * std::max(first, second)) << first << " s and " << second << " s";
}

}  // namespace
}  // namespace tessavane
