/*
 * Checks MainQueue's process-wide slot. Work posted while an IoMainQueue is installed runs when
 * its context runs. After the slot is cleared, posted work is refused and destroyed at once, even
 * when it is posted from a SerialQueue whose last owner is that very work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "dispatch/serial_queue.h"
#include "support/eventually.h"

namespace tessavane {
namespace {

// Sets its flag when destroyed, so a test can see when posted work was freed.
struct Witness {
    explicit Witness(std::atomic<bool>& gone) : gone(gone) {}
    ~Witness() { gone = true; }
    std::atomic<bool>& gone;
};

class MainQueueTest : public ::testing::Test {
protected:
    // Clears the installed queue after every test so none leaks into the next.
    void TearDown() override { MainQueue::install(nullptr); }
};

TEST_F(MainQueueTest, WorkHandedToAnInstalledQueueRunsThere) {
    auto main = std::make_shared<IoMainQueue>();
    MainQueue::install(main);
    bool ran = false;
    EXPECT_TRUE(MainQueue::postToCurrent([&] { ran = true; }));
    main->context().run();
    EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, WorkHandedToAGoneQueueIsDroppedWithoutRunning) {
    auto main = std::make_shared<IoMainQueue>();
    MainQueue::install(main);
    MainQueue::install(nullptr);
    std::atomic<bool> ran = false, dropped = false;
    EXPECT_FALSE(MainQueue::postToCurrent([&ran, witness = std::make_shared<Witness>(dropped)] { ran = true; }));
    // postToCurrent returned false and had already destroyed the work before the context ever ran.
    EXPECT_TRUE(dropped);
    main->context().run();
    EXPECT_FALSE(ran);
}

// An owner whose queue hands results to the main queue, dropped while that work
// runs and after the main queue went away: the process goes on.
TEST_F(MainQueueTest, AQueueHandingWorkToAGoneMainQueueSurvivesItsOwnersDrop) {
    auto main = std::make_shared<IoMainQueue>();
    MainQueue::install(main);
    auto queue = std::make_shared<SerialQueue>("test.handover");
    std::atomic<bool> workDropped = false, ran = false;
    std::promise<void> mainGone;
    auto go = mainGone.get_future().share();
    // Once queue is reset, this work holds the queue's last reference. It waits until the main
    // queue is gone before dropping that reference and posting.
    queue->post([&, go, held = queue]() mutable {
        go.wait();
        held.reset();
        workDropped = !MainQueue::postToCurrent([&] { ran = true; });
    });
    queue.reset();
    MainQueue::install(nullptr);
    mainGone.set_value();
    EXPECT_TRUE(testing::eventually([&] { return workDropped.load(); }));
    main->context().run();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessavane
