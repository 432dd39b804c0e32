/*
 * Implements the credit-bucket pacer. advance adds rate times elapsed seconds up to a burst cap,
 * take spends one credit per chunk, and note resets the rate once per acknowledgement round. The
 * rate is clamped between floorRate and the effective ceiling, which is hardCeiling when none is
 * set. rampSeconds replays that loop on a fresh pacer.
 */
#include "bulk/bulk_pacer.h"

#include <algorithm>
#include <cmath>

namespace tessavane {

BulkPacer::BulkPacer(std::optional<double> ceiling) : ceiling_(ceiling) {
    chunksPerSecond_ = std::min(effectiveCeiling(), openingRate);
}

void BulkPacer::setCeiling(std::optional<double> ceiling) {
    ceiling_ = ceiling;
    // The current rate is kept, but the ceiling is applied at once, and a rate below the floor is
    // first raised to it.
    chunksPerSecond_ = std::min(effectiveCeiling(), std::max(chunksPerSecond_, floorRate));
}

void BulkPacer::advance(double seconds) {
    if (!(seconds > 0)) return;
    // The burst cap is 5% of a second's chunks, but at least 16; at 1024 chunks a second it is
    // 51.2.
    double cap = std::max(chunksPerSecond_ * burstWindow, minimumBurst);
    credit_ = std::min(cap, credit_ + chunksPerSecond_ * seconds);
}

void BulkPacer::note(long long sent, long long lost) {
    if (sent <= 0) return;
    // A round losing more than 1% of its chunks drops the rate from 1024 to 716.8; a clean round
    // raises it to 2048.
    double rate = double(lost) / double(sent) > lossThreshold ? chunksPerSecond_ * decreaseFactor
                                                              : chunksPerSecond_ + increasePerCleanRound;
    // Floor first, ceiling last: a configured ceiling below the floor is honoured exactly.
    if (rate <= floorRate) rate = floorRate;
    chunksPerSecond_ = std::min(effectiveCeiling(), rate);
}

double BulkPacer::rampSeconds(double chunks, double round, double step, double lossRate) {
    if (!(chunks > 0) || !(step > 0) || !(lossRate >= 0 && lossRate < 1)) return 0;
    // Lost chunks are sent again, so 1000 chunks at 20% loss need 1250 sends.
    const double toSend = chunks / (1 - lossRate);
    BulkPacer pacer;
    double t = 0, nextRound = round, sent = 0;
    long long sinceRound = 0;
    // Bounded by the floor rate: at worst toSend / floorRate seconds.
    while (sent < toSend) {
        t += step;
        pacer.advance(step);
        while (sent < toSend && pacer.take()) {
            ++sent;
            ++sinceRound;
        }
        if (t >= nextRound) {
            pacer.note(sinceRound, std::llround(double(sinceRound) * lossRate));
            sinceRound = 0;
            nextRound += round;
        }
    }
    return t;
}

void BulkPacer::restart() {
    credit_ = 0;
    chunksPerSecond_ = std::min(effectiveCeiling(), openingRate);
}

}  // namespace tessavane
