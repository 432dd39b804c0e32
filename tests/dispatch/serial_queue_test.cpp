/*
 * Checks how a SerialQueue ends and how it treats failing work. Work that drops the last reference
 * to its own queue still finishes, while work queued behind it is destroyed without running.
 * Destroying the queue from another thread waits for the running work. Thrown exceptions do not
 * stop the queue, and sync hands the work's exception to its caller and runs nested calls inline.
 */
#include "dispatch/serial_queue.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "support/eventually.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Something the queue's own work can drop: a timer on the queue and the queue itself,
// as every owner of a queue has them.
struct QueueOwner {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.owner");
    // The timer is bound to the queue's context, so it goes with the queue when the owner is
    // released.
    asio::steady_timer timer{queue->context()};
};

// Tells when the queue destroyed the work that held it.
struct Witness {
    explicit Witness(std::atomic<bool>& gone) : gone(gone) {}
    ~Witness() { gone = true; }
    std::atomic<bool>& gone;
};

TEST(SerialQueue, DroppedByItsOwnWorkFinishesThatWorkAndRunsNothingMore) {
    auto owner = std::make_shared<QueueOwner>();
    std::atomic<bool> finishedDroppingWork = false, laterWorkRan = false, laterWorkDestroyed = false;
    std::promise<void> holdUntilPosted;
    auto posted = holdUntilPosted.get_future().share();
    // An hour-long wait keeps a pending handler in the context while the queue is destroyed.
    owner->timer.expires_after(1h);
    owner->timer.async_wait([](const std::error_code&) {});

    owner->queue->post([&, posted, held = owner]() mutable {
        // Waiting here makes sure the second post is queued before the queue is dropped.
        posted.wait();
        owner.reset();
        held.reset();  // the last reference: the queue and its timer go from under this work
        finishedDroppingWork = true;
    });
    owner->queue->post([&, witness = std::make_shared<Witness>(laterWorkDestroyed)] { laterWorkRan = true; });
    holdUntilPosted.set_value();

    EXPECT_TRUE(eventually([&] { return finishedDroppingWork && laterWorkDestroyed; }));
    EXPECT_FALSE(laterWorkRan);
}

TEST(SerialQueue, DroppedFromAnotherThreadWaitsForTheRunningWork) {
    std::atomic<bool> running = false, finished = false;
    {
        SerialQueue queue("test.join");
        queue.post([&] {
            running = true;
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
        ASSERT_TRUE(eventually([&] { return running.load(); }));
    }
    EXPECT_TRUE(finished);
}

TEST(SerialQueue, WorkThatThrowsLeavesTheQueueRunning) {
    SerialQueue queue("test.throws");
    queue.post([] { throw std::runtime_error("first"); });
    queue.post([] { throw 7; });
    std::promise<bool> onQueue;
    // isCurrent answering true after two throwing items shows work still runs on the queue.
    queue.post([&] { onQueue.set_value(queue.isCurrent()); });
    auto answer = onQueue.get_future();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

TEST(SerialQueue, SyncHandsBackTheWorksErrorAndRunsInlineOnTheQueue) {
    SerialQueue queue("test.sync");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("refused"); }), std::runtime_error);
    bool nestedRanInline = false;
    // The inner sync comes from the queue's own work and runs at once, rather than waiting behind
    // an outer call that could never finish.
    queue.sync([&] { queue.sync([&] { nestedRanInline = queue.isCurrent(); }); });
    EXPECT_TRUE(nestedRanInline);
}

}  // namespace
}  // namespace tessavane
