#pragma once

// The PC's end of the bulk channel, in memory: datagrams between the
// feature's channel and this one go through queues that pump() empties, on a
// link clock the test moves, and posted main-queue work runs in between.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bulk/bulk_channel.h"
#include "dispatch/serial_queue.h"

namespace tessavane::testing {

class BulkPeer {
public:
    explicit BulkPeer(std::shared_ptr<IoMainQueue> main) : main_(std::move(main)) {
        local = BulkChannel::create(
            [this](Wire::PacketType t, ByteView p) {
                if (leavingLocal) leavingLocal(t, p);
                push(toPeer_, t, p);
            },
            [this] { return now_; });
        remote = BulkChannel::create([this](Wire::PacketType t, ByteView p) { push(toLocal_, t, p); }, [this] { return now_; });
        remote->setOwns([this](BulkKind, const BulkHash&) { return refuseEverything; });
        remote->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), [this](const BulkDelivery& d) {
            std::lock_guard guard(lock_);
            deliveries.push_back(d);
        });
        remote->observeFinished([this](const BulkResult& r) {
            std::lock_guard guard(lock_);
            results.push_back(r);
        });
    }

    // Moves datagrams and link time along for at most `steps` ticks of 20 ms,
    // stopping early once `done` holds.
    template <class F>
    bool pump(F done, int steps = 500) {
        for (int i = 0; i < steps; ++i) {
            drain();
            if (done()) return true;
            now_ += BulkChannel::tickInterval;
            local->tick(now_);
            remote->tick(now_);
        }
        drain();
        return done();
    }

    // The peer takes files too, into this folder.
    void receiveFiles(const std::filesystem::path& folder) {
        remote->observeDeliveries(BulkKind::file, BulkStorage::file(folder), [this](const BulkDelivery& d) {
            std::lock_guard guard(lock_);
            deliveries.push_back(d);
        });
    }

    std::size_t offersToPeer() {
        std::lock_guard guard(lock_);
        return offers_;
    }

    std::shared_ptr<BulkChannel> local;
    std::shared_ptr<BulkChannel> remote;
    std::vector<BulkDelivery> deliveries;  // on the peer
    std::vector<BulkResult> results;       // of the peer's own offers
    bool refuseEverything = false;         // the peer says it has every object already
    // Sees each packet as the feature's channel sends it, on the sending thread.
    std::function<void(Wire::PacketType, ByteView)> leavingLocal;

private:
    using Queue = std::deque<std::pair<Wire::PacketType, Bytes>>;

    void push(Queue& q, Wire::PacketType t, ByteView p) {
        std::lock_guard guard(lock_);
        if (&q == &toPeer_ && t == Wire::PacketType::bulkOffer) ++offers_;
        q.emplace_back(t, Bytes(p.begin(), p.end()));
    }
    bool popInto(Queue& q, BulkChannel& to) {
        std::pair<Wire::PacketType, Bytes> packet;
        {
            std::lock_guard guard(lock_);
            if (q.empty()) return false;
            packet = std::move(q.front());
            q.pop_front();
        }
        to.handle(packet.first, packet.second, now_);
        return true;
    }
    void drain() {
        for (int i = 0; i < 100000; ++i) {
            BulkChannel::drainVerification();
            main_->context().restart();
            const bool ran = main_->context().poll() > 0;
            const bool moved = popInto(toPeer_, *remote) | popInto(toLocal_, *local);
            if (!ran && !moved) return;
        }
    }

    std::shared_ptr<IoMainQueue> main_;
    std::mutex lock_;
    Queue toPeer_, toLocal_;
    std::size_t offers_ = 0;
    double now_ = bulkNow();  // the features offer at bulkNow()
};

}  // namespace tessavane::testing
