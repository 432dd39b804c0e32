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
    transferBothWays(size, loss, unsigned(size % 1000 + loss * 100), 600, 120);
}

INSTANTIATE_TEST_SUITE_P(SizesAndLoss, BulkTransfer,
                         ::testing::Combine(::testing::Values(std::size_t(1), std::size_t(1024), std::size_t(1025),
                                                              std::size_t(3 << 20)),
                                            ::testing::Values(0.0, 0.05, 0.20)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "B_" +
                                    std::to_string(int(std::get<1>(info.param) * 100)) + "pct";
                         });

TEST(BulkTransferFaults, CorruptChunkIsAskedForAgainThenGivenUp) {
    LossyLink link(11);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    link.proxy.tamperTowardB = [](PacketType type, Bytes& payload) {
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
    link.proxy.towardB.loss = 1;
    double start = link.now;
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(100, 'x'), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 60));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::noAnswer);
    EXPECT_EQ(link.a.offersSent(), 10u);
    EXPECT_NEAR(link.now - start, 10, 2 * LossyLink::tick);
    EXPECT_EQ(link.a.notes, std::vector<std::string>{"bulk: ten offers went unanswered"});
}

TEST(BulkTransferFaults, ReceiverThatFallsSilentStallsTheSender) {
    LossyLink link(13);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    int acks = 0;
    link.proxy.tamperTowardA = [&](PacketType type, Bytes&) { return type == PacketType::bulkAck && acks++ < 3; };
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, randomBytes(500'000, 4), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 60));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::stalled);
    EXPECT_EQ(link.a.notes, std::vector<std::string>{"bulk: acknowledgements stopped"});
}

TEST(BulkTransferFaults, OfferForAnOwnedObjectEndsAlreadyThere) {
    LossyLink link(14);
    Bytes object = randomBytes(5000, 5);
    BulkHash hash = crypto::sha256(object);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    link.b.channel->setOwns([&](BulkKind kind, const BulkHash& h) { return kind == BulkKind::clipboard && h == hash; });
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 30));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(link.b.notes, std::vector<std::string>{"bulk: the object is already here, not pulling it"});
    EXPECT_TRUE(link.b.deliveries.empty());
}

}  // namespace
}  // namespace tessavane
