#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/bytes.h"
#include "features/devices/device_profile.h"
#include "features/devices/diagnostics/device_diagnostics.h"

namespace tessavane::DeviceProbe {

// Input reports counted on the reading thread and read by the diagnostic.
class InputStats {
public:
    struct Snapshot {
        int count = 0;
        std::vector<int> lengths;          // ascending
        std::vector<std::uint8_t> ids;     // ascending
        Bytes last;
        int gaps = 0;
        double seconds = 0;  // from the first report to the last
    };
    struct Motion {
        int samples = 0;
        double sigma = 0;
    };

    InputStats(std::optional<DeviceProfile::Parse> parse, std::function<Clock::time_point()> now);

    void add(ByteView report);
    Snapshot snapshot() const;
    // The spread of the gyro magnitude since the last reset.
    Motion motionDeviation() const;
    void resetMotion();

private:
    const std::optional<DeviceProfile::Parse> parse_;
    const std::function<Clock::time_point()> now_;

    mutable std::mutex lock_;
    int count_ = 0;
    std::set<int> lengths_;
    std::set<std::uint8_t> reportIDs_;
    Bytes last_;
    int gaps_ = 0;
    std::optional<std::uint8_t> previousSequence_;
    std::optional<Clock::time_point> firstAt_;
    std::optional<Clock::time_point> lastAt_;
    int motionCount_ = 0;
    double motionSum_ = 0;
    double motionSumSq_ = 0;
};

}  // namespace tessavane::DeviceProbe
