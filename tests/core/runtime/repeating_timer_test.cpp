#include "core/runtime/repeating_timer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "dispatch/serial_queue.h"
#include "support/eventually.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Firings {
    std::mutex lock;
    std::vector<Clock::time_point> at;
    std::optional<Clock::time_point> stallEnded;

    void note() {
        std::lock_guard guard(lock);
        at.push_back(Clock::now());
    }
    void noteStallEnded() {
        std::lock_guard guard(lock);
        stallEnded = Clock::now();
    }
    std::vector<Clock::time_point> afterStall() {
        std::lock_guard guard(lock);
        std::vector<Clock::time_point> after;
        for (auto t : at)
            if (stallEnded && t >= *stallEnded) after.push_back(t);
        return after;
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return at.size();
    }
};

// The queue is held up for six intervals, as a stopped or suspended process would
// be: the firing that is due comes once, and the next one a whole interval later.
TEST(RepeatingTimer, AfterAStallOneFiringFollowsNotABurst) {
    constexpr auto every = 50ms;
    SerialQueue queue("test.timer");
    Firings firings;
    auto timer = RepeatingTimer::start(queue.context(), every, [&] { firings.note(); }, every);
    ASSERT_TRUE(testing::eventually([&] { return firings.count() >= 2; }));

    queue.post([&] {
        std::this_thread::sleep_for(6 * every);
        firings.noteStallEnded();
    });
    ASSERT_TRUE(testing::eventually([&] { return firings.afterStall().size() >= 2; }));
    queue.sync([&] { timer->cancel(); });
    const auto after = firings.afterStall();

    EXPECT_GE(after[1] - after[0], every / 2) << "missed firings were sent out together";
}

}  // namespace
}  // namespace tessavane
