#include "bulk/bulk_pacer.h"

#include <algorithm>

namespace tessavane {

BulkPacer::BulkPacer(std::optional<double> ceiling) : ceiling_(ceiling) {
    chunksPerSecond_ = std::min(effectiveCeiling(), openingRate);
}

void BulkPacer::setCeiling(std::optional<double> ceiling) {
    ceiling_ = ceiling;
    chunksPerSecond_ = std::min(effectiveCeiling(), std::max(chunksPerSecond_, floorRate));
}

void BulkPacer::advance(double seconds) {
    if (!(seconds > 0)) return;
    double cap = std::max(chunksPerSecond_ * burstWindow, minimumBurst);
    credit_ = std::min(cap, credit_ + chunksPerSecond_ * seconds);
}

void BulkPacer::note(long long sent, long long lost) {
    if (sent <= 0) return;
    double rate = double(lost) / double(sent) > lossThreshold ? chunksPerSecond_ * decreaseFactor
                                                              : chunksPerSecond_ + increasePerCleanRound;
    // Floor first, ceiling last: a configured ceiling below the floor is honoured exactly.
    if (rate <= floorRate) rate = floorRate;
    chunksPerSecond_ = std::min(effectiveCeiling(), rate);
}

void BulkPacer::restart() {
    credit_ = 0;
    chunksPerSecond_ = std::min(effectiveCeiling(), openingRate);
}

}  // namespace tessavane
