// 100 MiB each way at once: long enough to run the pacer through many rounds
// and the file window and pending buffer through hundreds of refills.
#include "transfer_both_ways.h"

namespace tessavane {
namespace {

class BulkTransferLarge : public ::testing::TestWithParam<double> {};

TEST_P(BulkTransferLarge, HundredMebibytesBothWaysAtOnce) {
    testing::transferBothWays(100u << 20, GetParam(), 100 + unsigned(GetParam() * 100), 4000, 400);
}

INSTANTIATE_TEST_SUITE_P(Loss, BulkTransferLarge, ::testing::Values(0.0, 0.05, 0.20),
                         [](const auto& info) { return std::to_string(int(info.param * 100)) + "pct"; });

}  // namespace
}  // namespace tessavane
