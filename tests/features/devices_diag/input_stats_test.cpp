/*
 * Checks InputStats, which counts reports, keeps their distinct lengths and IDs, finds sequence
 * gaps in the profile's own reports and measures the spread of gyro magnitudes. Time comes from a
 * lambda that reads Clocked::at, so each test moves the clock by hand.
 */
#include <gtest/gtest.h>

#include "features/devices/device_profile.h"
#include "features/devices/diagnostics/input_stats.h"
#include "features/devices_diag/diag_fixtures.h"

namespace tessavane {
namespace {

using DeviceProbe::InputStats;
using testing::DualSenseInput;
using testing::dualSenseReport;

// The clock lambda captures this and reads at on every call. A copied Clocked would still read the
// original's clock.
struct Clocked {
    DeviceProbe::Clock::time_point at{};
    InputStats stats;
    explicit Clocked(bool withProfile)
        : stats(withProfile ? std::optional(DeviceProfile::dualSense().parse) : std::nullopt, [this] { return at; }) {}
};

Bytes withSequence(std::uint8_t sequence) {
    DualSenseInput in;
    in.sequence = sequence;
    return dualSenseReport(in);
}

// 11 then 13 is one gap, 255 then 0 is a wrap and no gap, and a repeated 3 counts as a break. A
// report with ID 0x05, a 7-byte report and a run with no profile are all left out of the count.
TEST(DevicesDiagInputStats, CounterGapsOnlyForTheControllersOwnReports) {
    struct Case {
        const char* name;
        std::vector<Bytes> reports;
        bool withProfile;
        int gaps;
    };
    Bytes otherReport = withSequence(40);
    otherReport[0] = 0x05;
    for (const auto& c : std::vector<Case>{
             {"one skipped", {withSequence(10), withSequence(11), withSequence(13), withSequence(14)}, true, 1},
             {"the counter wraps", {withSequence(254), withSequence(255), withSequence(0), withSequence(1)}, true, 0},
             {"a repeat is a break", {withSequence(3), withSequence(3)}, true, 1},
             {"other report IDs are left out", {withSequence(1), otherReport, withSequence(2)}, true, 0},
             {"short reports are left out", {withSequence(1), Bytes{0x01, 0, 0, 0, 0, 0, 9}, withSequence(2)}, true, 0},
             {"without a profile nothing is counted", {withSequence(1), withSequence(5)}, false, 0},
         }) {
        SCOPED_TRACE(c.name);
        Clocked clocked(c.withProfile);
        for (const auto& report : c.reports) clocked.stats.add(report);
        EXPECT_EQ(clocked.stats.snapshot().gaps, c.gaps);
    }
}

// The two gyro magnitudes are 5 and 15; their mean is 10, so σ = 5. The seconds value of 0.5 spans
// the first add to the last, and the undecodable report adds length 2 and ID 0x02.
TEST(DevicesDiagInputStats, SnapshotAndMotion) {
    Clocked clocked(true);
    EXPECT_EQ(clocked.stats.snapshot().count, 0);
    EXPECT_EQ(clocked.stats.snapshot().seconds, 0);

    DualSenseInput in;
    in.gyroX = 3;
    in.gyroY = 4;  // magnitude 5
    clocked.stats.add(dualSenseReport(in));
    EXPECT_EQ(clocked.stats.motionDeviation().samples, 1);
    EXPECT_EQ(clocked.stats.motionDeviation().sigma, 0);  // one sample has no spread

    clocked.at += std::chrono::milliseconds(250);
    in.gyroX = 0;
    in.gyroY = 0;
    in.gyroZ = -15;  // magnitude 15
    clocked.stats.add(dualSenseReport(in));
    clocked.at += std::chrono::milliseconds(250);
    clocked.stats.add(Bytes{0x02, 0x10});  // not decodable: counted, but no motion

    const auto s = clocked.stats.snapshot();
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.lengths, (std::vector<int>{2, 64}));
    EXPECT_EQ(s.ids, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(s.last, (Bytes{0x02, 0x10}));
    EXPECT_DOUBLE_EQ(s.seconds, 0.5);
    const auto motion = clocked.stats.motionDeviation();
    EXPECT_EQ(motion.samples, 2);
    EXPECT_DOUBLE_EQ(motion.sigma, 5);

    // resetMotion clears only the motion samples and leaves the report count alone.
    clocked.stats.resetMotion();
    EXPECT_EQ(clocked.stats.motionDeviation().samples, 0);
    EXPECT_EQ(clocked.stats.snapshot().count, 3);  // the reports stay counted
}

}  // namespace
}  // namespace tessavane
