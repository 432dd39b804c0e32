/*
 * Gathers statistics about raw input reports for the diagnostic: their count, the distinct lengths
 * and first bytes, the last report, sequence gaps, the time span, and the spread of gyro
 * magnitude. add records each report, and snapshot and motionDeviation read the totals. One mutex
 * guards every field except the parser and the clock. The gyro keeps only a running sum and a sum
 * of squares, so no samples are stored, and resetMotion starts a new window.
 */
#include "features/devices/diagnostics/input_stats.h"

#include <algorithm>
#include <cmath>

namespace tessavane::DeviceProbe {

InputStats::InputStats(std::optional<DeviceProfile::Parse> parse, std::function<Clock::time_point()> now)
    : parse_(parse), now_(std::move(now)) {}

void InputStats::add(ByteView report) {
    // Decoded outside the lock: the reading thread should not hold up the diagnostic.
    std::optional<GamepadState> state;
    if (parse_ && *parse_) state = (*parse_)(report);
    const auto at = now_();

    std::lock_guard guard(lock_);
    if (!firstAt_) firstAt_ = at;
    lastAt_ = at;
    ++count_;
    lengths_.insert(int(report.size()));
    if (!report.empty()) reportIDs_.insert(report[0]);
    last_.assign(report.begin(), report.end());
    // Sequence tracking needs a parser and a report 0x01 long enough to hold byte 7. The eight-bit
    // cast lets 255 followed by 0 pass as no gap. Any other break, a repeat included, adds exactly
    // one gap however many reports were skipped.
    if (parse_ && report.size() > 7 && report[0] == 0x01) {
        const std::uint8_t sequence = report[7];
        if (previousSequence_ && sequence != std::uint8_t(*previousSequence_ + 1)) ++gaps_;
        previousSequence_ = sequence;
    }
    if (state) {
        const double x = state->gyro.x, y = state->gyro.y, z = state->gyro.z;
        const double magnitude = std::sqrt(x * x + y * y + z * z);
        ++motionCount_;
        motionSum_ += magnitude;
        motionSumSq_ += magnitude * magnitude;
    }
}

InputStats::Snapshot InputStats::snapshot() const {
    std::lock_guard guard(lock_);
    Snapshot s;
    s.count = count_;
    s.lengths.assign(lengths_.begin(), lengths_.end());
    s.ids.assign(reportIDs_.begin(), reportIDs_.end());
    s.last = last_;
    s.gaps = gaps_;
    if (firstAt_ && lastAt_) s.seconds = std::chrono::duration<double>(*lastAt_ - *firstAt_).count();
    return s;
}

InputStats::Motion InputStats::motionDeviation() const {
    std::lock_guard guard(lock_);
    // With fewer than two samples the spread is reported as 0.
    if (motionCount_ < 2) return {motionCount_, 0};
    const double n = motionCount_;
    const double mean = motionSum_ / n;
    // Population variance computed as mean of squares minus squared mean; max clamps a tiny
    // negative from rounding. Magnitudes 3 and 5 give mean 4, 34/2 − 16 = 1, so sigma is 1.
    return {motionCount_, std::sqrt(std::max(0.0, motionSumSq_ / n - mean * mean))};
}

void InputStats::resetMotion() {
    std::lock_guard guard(lock_);
    motionCount_ = 0;
    motionSum_ = 0;
    motionSumSq_ = 0;
}

}  // namespace tessavane::DeviceProbe
