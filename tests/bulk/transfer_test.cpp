/*
 * Drives two bulk channels through the lossy link. A parameterized case sends objects of several
 * sizes both ways at once at 0, 5 and 20 percent loss. The fault cases use the proxy's loss and
 * tamper hooks to corrupt a chunk, silence acknowledgements, drop everything toward the peer, or
 * let the receiver claim it already owns the object. They check the sender's outcome, each side's
 * notes, offer and chunk counts, and link-time durations. Each case builds its own LossyLink with
 * a fixed seed, so a failure replays the same datagram fates.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <tuple>

#include "bulk/bulk_codec.h"
#include "crypto/crypto.h"
#include "lossy_link.h"
#include "transfer_both_ways.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::LossyLink;
using testing::randomBytes;
using testing::transferBothWays;
using Wire::PacketType;

class BulkTransfer : public ::testing::TestWithParam<std::tuple<std::size_t, double>> {};

TEST_P(BulkTransfer, ArrivesWholeBothWaysAtOnce) {
    auto [size, loss] = GetParam();
    // The seed comes from the parameters. For example, 1025 bytes at 0.05 loss gives 25 + 5 = 30.
    // The run may take 600 s of link time or 120 s of wall time.
    transferBothWays(size, loss, unsigned(size % 1000 + loss * 100), 600, 120);
}

INSTANTIATE_TEST_SUITE_P(SizesAndLoss, BulkTransfer,
                         ::testing::Combine(::testing::Values(std::size_t(1), std::size_t(1024), std::size_t(1025),
                                                              std::size_t(3 << 20)),
                                            ::testing::Values(0.0, 0.05, 0.20)),
                         [](const auto& info) {
                             // Names each case by size and loss percent, such as "1B_0pct".
                             return std::to_string(std::get<0>(info.param)) + "B_" +
                                    std::to_string(int(std::get<1>(info.param) * 100)) + "pct";
                         });

TEST(BulkTransferFaults, CorruptChunkIsAskedForAgainThenGivenUp) {
    LossyLink link(11);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    link.proxy.tamperTowardB = [](PacketType type, Bytes& payload) {
        // Flips the last bit of every chunk whose little-endian word at offset 4 is 2, on every
        // pass. Each resend is therefore corrupt again, and B asks twice before giving up.
        if (type == PacketType::bulkChunk && readLE<std::uint32_t>(payload, 4) == 2) payload.back() ^= 0x01;
        return true;
    };
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, randomBytes(10'000, 3), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 120));
    EXPECT_EQ(link.b.notes, (std::vector<std::string>{
                                "bulk: hash mismatch, asking for the object again (attempt 1)",
                                "bulk: hash mismatch, asking for the object again (attempt 2)",
                                "bulk: the object arrived corrupt three times, giving up",
                            }));
    EXPECT_TRUE(link.b.deliveries.empty());
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::stalled);
}

TEST(BulkTransferFaults, PeerThatNeverAnswersGetsExactlyTenOffers) {
    LossyLink link(12);
    // A draw from [0, 1) is always below 1, so every datagram toward B is dropped and A never
    // hears an answer.
    link.proxy.towardB.loss = 1;
    double start = link.now;
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(100, 'x'), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 60));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::noAnswer);
    EXPECT_EQ(link.a.offersSent(), 10u);
    // Ten unanswered offers must take about 10 s of link time, within two ticks.
    EXPECT_NEAR(link.now - start, 10, 2 * LossyLink::tick);
    EXPECT_EQ(link.a.notes, std::vector<std::string>{"bulk: ten offers went unanswered"});
}

TEST(BulkTransferFaults, ReceiverThatFallsSilentStallsTheSender) {
    LossyLink link(13);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    int acks = 0;
    // Lets only the first three acknowledgements through; the && keeps non-ack packets from
    // counting, and all of them toward A are dropped.
    link.proxy.tamperTowardA = [&](PacketType type, Bytes&) { return type == PacketType::bulkAck && acks++ < 3; };
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, randomBytes(500'000, 4), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 60));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::stalled);
    EXPECT_EQ(link.a.notes, std::vector<std::string>{"bulk: acknowledgements stopped"});
}

// A receiver that dropped the transfer goes silent: the sender stops 15 s
// after the last acknowledgement, with most of the object never sent.
TEST(BulkTransferFaults, SenderStopsSendingIntoTheVoid) {
    LossyLink link(15);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    std::optional<double> lastAck;
    // Passes only the first acknowledgement toward A and records its link time; everything else
    // toward A is dropped.
    link.proxy.tamperTowardA = [&](PacketType type, Bytes&) {
        if (type != PacketType::bulkAck || lastAck) return false;
        lastAck = link.now.load();
        return true;
    };
    const std::size_t size = 32u << 20;
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(size, 'x'), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 60));
    ASSERT_TRUE(lastAck);
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::stalled);
    EXPECT_EQ(link.a.notes, std::vector<std::string>{"bulk: acknowledgements stopped"});
    // The stall must be declared after stallAfter but within one tick of it, measured from that
    // single acknowledgement.
    EXPECT_GT(link.now - *lastAck, BulkChannel::stallAfter);
    EXPECT_LE(link.now - *lastAck, BulkChannel::stallAfter + LossyLink::tick);
    // Fewer than half the chunks of the 32 MiB object may have gone out before the sender stopped.
    EXPECT_LT(link.a.chunksSent(), bulkChunkCount(size) / 2);
}

// The first pass arrives with one chunk changed, as when a file changes while
// it is sent. The receiver starts over; the sender must start its sweep over
// too, at the rate it had reached, rather than creep through the object as
// if every chunk had been lost.
TEST(BulkTransferFaults, ResendAfterAHashMismatchRunsAtFullSpeed) {
    LossyLink link(16);
    // A 0.05 s delay each way gives every acknowledgement a round trip, so the sending rate is
    // measured under latency.
    link.proxy.towardA.delay = link.proxy.towardB.delay = 0.05;
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    bool corrupted = false;
    link.proxy.tamperTowardB = [&](PacketType type, Bytes& payload) {
        // Only the first matching chunk is corrupted, so the second pass arrives clean and is
        // delivered.
        if (!corrupted && type == PacketType::bulkChunk && readLE<std::uint32_t>(payload, 4) == 2) {
            payload.back() ^= 0x01;
            corrupted = true;
        }
        return true;
    };
    const std::size_t size = 16u << 20;
    Bytes object = randomBytes(size, 16);
    const double start = link.now;
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "t", link.now);
    // The first run stops when B records its first note, which marks the hash mismatch and ends
    // the first pass.
    ASSERT_TRUE(link.runUntil(
        [&] {
            std::lock_guard guard(link.b.lock);
            return !link.b.notes.empty();
        },
        60));
    const double mismatch = link.now;
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 120));
    EXPECT_EQ(link.b.notes, std::vector<std::string>{"bulk: hash mismatch, asking for the object again (attempt 1)"});
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::delivered);
    ASSERT_EQ(link.b.deliveries.size(), 1u);
    EXPECT_EQ(link.b.deliveries[0].payload.data(), object);
    const double firstPass = mismatch - start, resend = link.now - mismatch;
    // The resend may take at most 1.5 times the first pass. The chunk total below 2.05 times the
    // object's chunk count allows about two full passes with little repetition.
    EXPECT_LE(resend, 1.5 * firstPass) << "first pass " << firstPass << " s";
    ::testing::Test::RecordProperty("firstPass", std::to_string(firstPass));
    ::testing::Test::RecordProperty("resend", std::to_string(resend));
    EXPECT_LT(link.a.chunksSent(), std::size_t(2.05 * bulkChunkCount(size)));
}

TEST(BulkTransferFaults, OfferForAnOwnedObjectEndsAlreadyThere) {
    LossyLink link(14);
    Bytes object = randomBytes(5000, 5);
    BulkHash hash = crypto::sha256(object);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    // B claims to own a clipboard object with exactly this hash, so it declines to pull it. A ends
    // with alreadyThere and nothing is delivered.
    link.b.channel->setOwns([&](BulkKind kind, const BulkHash& h) { return kind == BulkKind::clipboard && h == hash; });
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 30));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(link.b.notes, std::vector<std::string>{"bulk: the object is already here, not pulling it"});
    EXPECT_TRUE(link.b.deliveries.empty());
}

}  // namespace
}  // namespace tessavane
