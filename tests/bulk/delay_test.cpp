// 16 MiB each way at once over links with a one-way delay, with and without
// loss. A chunk still on its way must not pass for a lost one: that would send
// it again and hold the rate at its floor.
#include <cmath>

#include "bulk/bulk_pacer.h"
#include "transfer_both_ways.h"

namespace tessavane {
namespace {

using testing::Fates;
using testing::LossyLink;

// What the pacer's ramp allows at this delay and loss: the offer's round
// trip, the ramp with one round per acknowledgement interval, then the last
// chunk's way over and the bulkDone's way back.
double rampAllowance(std::uint64_t chunks, double oneWay, double loss) {
    const double tick = LossyLink::tick;
    const double round = std::ceil(BulkChannel::ackInterval / tick) * tick;
    return 4 * oneWay + BulkPacer::rampSeconds(double(chunks), round, tick, loss);
}

class BulkDelay : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(BulkDelay, DelayIsNotLoss) {
    auto [delayMs, loss] = GetParam();
    const std::size_t size = 16u << 20;
    const double oneWay = delayMs / 1000.0;
    const double allowance = rampAllowance(bulkChunkCount(size), oneWay, loss);
    // No duplicated datagrams here: every repeated chunk is the sender's doing.
    Fates fates{loss, 0, 0.05, oneWay};
    auto figures = testing::transferBothWays(size, fates, 300 + unsigned(delayMs) + unsigned(loss * 100), 2 * allowance, 120);

    EXPECT_LE(figures.seconds, 1.3 * allowance) << "the pacer's ramp allows " << allowance << " s";
    const double chunks = bulkChunkCount(size);
    const double repeatLimit = loss == 0 ? 0.02 : 3 * loss;
    for (std::size_t sent : {figures.chunksFromA, figures.chunksFromB}) {
        EXPECT_GE(double(sent), chunks);
        EXPECT_LT((double(sent) - chunks) / chunks, repeatLimit) << sent << " chunks sent for " << chunks;
    }
    ::testing::Test::RecordProperty("allowance", std::to_string(allowance));
    ::testing::Test::RecordProperty("repeatsFromA", std::to_string(figures.chunksFromA - std::size_t(chunks)));
}

INSTANTIATE_TEST_SUITE_P(OneWayDelayAndLoss, BulkDelay,
                         ::testing::Combine(::testing::Values(0, 50, 150, 300), ::testing::Values(0.0, 0.02)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "ms_" +
                                    std::to_string(int(std::get<1>(info.param) * 100)) + "pct";
                         });

}  // namespace
}  // namespace tessavane
