#pragma once

// What a bulk channel tells its owner (notes, finished transfers, deliveries),
// kept under a lock for the test to look at: the channel reports from its
// own thread.

#include <mutex>
#include <string>
#include <vector>

#include "bulk/bulk_channel.h"

namespace tessavane::testing {

struct ChannelRecord {
    std::mutex lock;
    std::vector<std::string> notes;
    std::vector<BulkResult> results;
    std::vector<BulkDelivery> deliveries;
    std::vector<BulkIncomingFailure> failures;

    void watch(BulkChannel& channel) {
        channel.setOnNote([this](const std::string& n) {
            std::lock_guard guard(lock);
            notes.push_back(n);
        });
        channel.observeFinished([this](const BulkResult& r) {
            std::lock_guard guard(lock);
            results.push_back(r);
        });
    }
    void receive(BulkChannel& channel, BulkKind kind, BulkStorage storage) {
        channel.observeDeliveries(
            kind, std::move(storage),
            [this](const BulkDelivery& d) {
                std::lock_guard guard(lock);
                deliveries.push_back(d);
            },
            [this](const BulkIncomingFailure& f) {
                std::lock_guard guard(lock);
                failures.push_back(f);
            });
    }
};

}  // namespace tessavane::testing
