#pragma once

#include <optional>

namespace tessavane {

// How many chunks a second the sender may put on the wire: a credit bucket
// whose rate rises by a step on clean acknowledgement rounds and is cut by a
// factor on lossy ones, between a floor and a ceiling. Holds no lock.
class BulkPacer {
public:
    static constexpr double openingRate = 1024;
    static constexpr double floorRate = 256;
    static constexpr double hardCeiling = 262144;
    static constexpr double relayCeiling = 19000;
    static constexpr double increasePerCleanRound = 1024;
    static constexpr double decreaseFactor = 0.7;
    static constexpr double lossThreshold = 0.01;
    static constexpr double burstWindow = 0.05;
    static constexpr double minimumBurst = 16;

    explicit BulkPacer(std::optional<double> ceiling = std::nullopt);

    double chunksPerSecond() const { return chunksPerSecond_; }
    const std::optional<double>& ceiling() const { return ceiling_; }
    void setCeiling(std::optional<double> ceiling);
    double effectiveCeiling() const {
        return (!ceiling_ || *ceiling_ > hardCeiling) ? hardCeiling : *ceiling_;
    }
    double credit() const { return credit_; }

    void advance(double seconds);
    bool take() {
        if (credit_ < 1) return false;
        credit_ -= 1;
        return true;
    }
    void rest() { credit_ = 0; }
    void note(long long sent, long long lost);
    void restart();

    // How long a fresh pacer takes to let `chunks` out when it is advanced
    // every `step` seconds and a round ends every `round` seconds, each
    // reporting the share `lossRate` of its chunks lost (and those go again).
    // The yardstick for judging a transfer: the pacer allows nothing faster.
    static double rampSeconds(double chunks, double round, double step, double lossRate = 0);

private:
    double chunksPerSecond_;
    std::optional<double> ceiling_;
    double credit_ = 0;
};

}  // namespace tessavane
