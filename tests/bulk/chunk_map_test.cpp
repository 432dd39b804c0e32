/*
 * Unit tests for the bulk transfer bookkeeping. A ChunkMap records which chunk indices have
 * arrived and lists the ones still missing. A BulkPacer turns elapsed time into send credit and
 * adjusts its chunks-per-second rate after each round of sent and lost counts. Each test builds
 * its own objects, so no state carries between tests.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "bulk/bulk_pacer.h"
#include "bulk/chunk_map.h"

namespace tessavane {
namespace {

// Builds the ascending run from, from+1, ..., to-1 to compare against missing().
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out(std::size_t(to - from));
    std::iota(out.begin(), out.end(), from);
    return out;
}

TEST(BulkChunkMap, EmptyMapIsCompleteAtOnce) {
    ChunkMap map(0);
    EXPECT_TRUE(map.isComplete());
    EXPECT_EQ(map.storageBytes(), 0);
    EXPECT_TRUE(map.missing(10).empty());
    EXPECT_FALSE(map.insert(0));
}

TEST(BulkChunkMap, WordBoundaryAndMissingFromEmpty) {
    ChunkMap map(65);
    // Storage is whole 64-bit words, so 65 chunks need two words (16 bytes). Index 64 lands on bit
    // 0 of the second word.
    EXPECT_EQ(map.storageBytes(), 16);
    EXPECT_EQ(map.missing(10), range(0, 10));
    EXPECT_EQ(map.settled(), 0);
    EXPECT_TRUE(map.insert(64));
    EXPECT_TRUE(map.contains(64));
    EXPECT_EQ(map.words()[1], 1u);
    EXPECT_FALSE(map.contains(63));
}

TEST(BulkChunkMap, InsertRejectsRepeatsAndOutOfRange) {
    ChunkMap map(10);
    EXPECT_TRUE(map.insert(3));
    EXPECT_FALSE(map.insert(3));
    EXPECT_FALSE(map.insert(-1));
    EXPECT_FALSE(map.insert(10));
    EXPECT_EQ(map.present(), 1);
    EXPECT_FALSE(map.contains(-1));
    EXPECT_FALSE(map.contains(10));
}

TEST(BulkChunkMap, MissingAdvancesSettledAndStopsThere) {
    ChunkMap map(130);
    for (int i = 0; i < 100; ++i) map.insert(i);
    EXPECT_EQ(map.missing(257), range(100, 130));
    // The search moves settled up to the first missing index it finds, here 100.
    EXPECT_EQ(map.settled(), 100);
    for (int i = 100; i < 130; ++i) map.insert(i);
    EXPECT_TRUE(map.isComplete());
    EXPECT_TRUE(map.missing(257).empty());
    // With nothing missing, settled stays where the last search left it rather than moving to the
    // end.
    EXPECT_EQ(map.settled(), 100);
}

TEST(BulkChunkMap, MissingSkipsHolesAcrossWordsAndHonoursLimit) {
    ChunkMap map(200);
    for (int i = 0; i < 200; ++i)
        if (i != 5 && i != 63 && i != 64 && i != 150 && i != 199) map.insert(i);
    // A limit of 0 yields nothing. A limit of 3 stops after the first three holes, which straddle
    // the boundary between the first and second words.
    EXPECT_EQ(map.missing(0), std::vector<std::int64_t>{});
    EXPECT_EQ(map.missing(3), (std::vector<std::int64_t>{5, 63, 64}));
    EXPECT_EQ(map.missing(257), (std::vector<std::int64_t>{5, 63, 64, 150, 199}));
    map.insert(5);
    map.insert(63);
    EXPECT_EQ(map.missing(257), (std::vector<std::int64_t>{64, 150, 199}));
    // Once 5 and 63 are filled, the first hole is 64, so settled jumps there.
    EXPECT_EQ(map.settled(), 64);
}

TEST(BulkChunkMap, RemoveAllStartsOver) {
    ChunkMap map(70);
    for (int i = 0; i < 70; ++i) map.insert(i);
    map.missing(5);
    // removeAll clears every bit and settled but keeps the allocated words, as the unchanged 16
    // bytes shows.
    map.removeAll();
    EXPECT_EQ(map.present(), 0);
    EXPECT_EQ(map.settled(), 0);
    EXPECT_EQ(map.storageBytes(), 16);
    EXPECT_EQ(map.missing(257), range(0, 70));
}

TEST(BulkChunkMap, LargestFileFitsInHalfAMebibyte) {
    ChunkMap map(4'194'304);
    // 4,194,304 chunks over 64-bit words is 65,536 words, exactly 512 KiB.
    EXPECT_EQ(map.storageBytes(), 512 * 1024);
    map.insert(4'194'303);
    // Filling only the last index leaves 0 and 1 as the first two holes.
    EXPECT_EQ(map.missing(2).back(), 1);
}

TEST(BulkPacer, OpensAtOpeningRateAndCapsCredit) {
    BulkPacer pacer;
    EXPECT_EQ(pacer.chunksPerSecond(), 1024);
    EXPECT_FALSE(pacer.take());
    pacer.advance(1);
    // Credit is capped at one step's worth at the opening rate, so a full second yields only 51.2,
    // not 1024.
    EXPECT_DOUBLE_EQ(pacer.credit(), 51.2);
    int taken = 0;
    while (pacer.take()) ++taken;
    // Each take spends one whole credit, leaving the 0.2 fraction behind.
    EXPECT_EQ(taken, 51);
    EXPECT_NEAR(pacer.credit(), 0.2, 1e-9);
}

TEST(BulkPacer, NonPositiveTimeChangesNothing) {
    BulkPacer pacer;
    // A small positive advance gives a nonzero baseline, so the check below can show that zero and
    // negative times leave it untouched.
    pacer.advance(0.01);
    double before = pacer.credit();
    pacer.advance(0);
    pacer.advance(-1);
    EXPECT_EQ(pacer.credit(), before);
}

TEST(BulkPacer, MinimumBurstAtFloorRate) {
    BulkPacer pacer(256);
    pacer.advance(10);
    // At the 256 floor, the cap is 16 credits even after ten seconds.
    EXPECT_EQ(pacer.credit(), 16);
    pacer.rest();
    EXPECT_FALSE(pacer.take());
}

TEST(BulkPacer, RoundsRaiseOrCut) {
    struct Case {
        long long sent, lost;
        double after;
    };
    // A loss of 1 in 100 still raises the rate by 1024. A loss of 2 in 100 cuts it to 70 percent
    // (716.8). Rounds with no positive send count leave it unchanged.
    for (Case c : {Case{100, 1, 2048}, Case{100, 0, 2048}, Case{100, 2, 716.8}, Case{0, 5, 1024}, Case{-3, 0, 1024}}) {
        BulkPacer pacer;
        pacer.note(c.sent, c.lost);
        EXPECT_DOUBLE_EQ(pacer.chunksPerSecond(), c.after) << c.sent << "/" << c.lost;
    }
}

// 51.2 credits a step at the opening rate; clean rounds raise it, lossy ones
// pin it to the floor, and lost chunks go again.
TEST(BulkPacer, RampSecondsFollowsTheCreditAndTheRounds) {
    EXPECT_DOUBLE_EQ(BulkPacer::rampSeconds(51, 0.2, 0.05), 0.05);
    EXPECT_DOUBLE_EQ(BulkPacer::rampSeconds(103, 0.2, 0.05), 0.15);
    // After the first round (0.2 s, 204 chunks) the rate is 2048: 102.4 a step.
    EXPECT_DOUBLE_EQ(BulkPacer::rampSeconds(204 + 102, 0.2, 0.05), 0.25);
    const double clean = BulkPacer::rampSeconds(16384, 0.2, 1.0 / 64);
    EXPECT_NEAR(clean, 2.34, 0.1);  // 1024 t + 2560 t^2 = 16384
    // Two per cent lost in every round: the rate sinks to the floor and 2 % more goes out.
    EXPECT_NEAR(BulkPacer::rampSeconds(16384, 0.2, 1.0 / 64, 0.02), 16384 / 0.98 / 256, 3);
    // Zero chunks take no time.
    EXPECT_EQ(BulkPacer::rampSeconds(0, 0.2, 0.05), 0);
}

TEST(BulkPacer, LossStopsAtFloor) {
    BulkPacer pacer;
    for (int i = 0; i < 20; ++i) pacer.note(100, 50);
    // Repeated heavy loss never pushes the rate below 256.
    EXPECT_EQ(pacer.chunksPerSecond(), 256);
}

TEST(BulkPacer, CeilingBelowFloorIsHonouredExactly) {
    BulkPacer pacer;
    // A ceiling under the floor wins, so neither lossy nor clean rounds move the rate off 100.
    pacer.setCeiling(100);
    EXPECT_EQ(pacer.chunksPerSecond(), 100);
    pacer.note(100, 50);
    EXPECT_EQ(pacer.chunksPerSecond(), 100);
    pacer.note(100, 0);
    EXPECT_EQ(pacer.chunksPerSecond(), 100);
}

TEST(BulkPacer, CeilingBeyondHardLimitAndRemoval) {
    BulkPacer pacer;
    pacer.setCeiling(500000);
    // Requested ceilings are clamped to the 262144 hard limit, and clean rounds stop there.
    EXPECT_EQ(pacer.effectiveCeiling(), 262144);
    for (int i = 0; i < 300; ++i) pacer.note(100, 0);
    EXPECT_EQ(pacer.chunksPerSecond(), 262144);

    BulkPacer relayed;
    relayed.setCeiling(19000);
    for (int i = 0; i < 30; ++i) relayed.note(100, 0);
    EXPECT_EQ(relayed.chunksPerSecond(), 19000);
    // Dropping the ceiling leaves the rate alone until the next clean round adds 1024, so 19000
    // becomes 20024.
    relayed.setCeiling(std::nullopt);
    EXPECT_EQ(relayed.chunksPerSecond(), 19000);
    relayed.note(100, 0);
    EXPECT_EQ(relayed.chunksPerSecond(), 20024);
}

TEST(BulkPacer, RestartKeepsCeiling) {
    BulkPacer pacer(500);
    EXPECT_EQ(pacer.chunksPerSecond(), 500);
    pacer.setCeiling(5000);
    pacer.note(100, 0);
    pacer.advance(1);
    pacer.setCeiling(500);
    // restart returns to the constructed starting rate with zero credit, but keeps the ceiling
    // last set.
    pacer.restart();
    EXPECT_EQ(pacer.chunksPerSecond(), 500);
    EXPECT_EQ(pacer.credit(), 0);
    EXPECT_EQ(pacer.ceiling(), 500);
}

}  // namespace
}  // namespace tessavane
