#include "platform/hid_run_loop_thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace tessavane {
namespace {

std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(HidRunLoopThread, WorkRunsInOrderOnTheNamedThread) {
    HIDRunLoopThread thread;
    thread.start("tessavane.devices");
    ASSERT_TRUE(thread.isRunning());
    EXPECT_FALSE(thread.isCurrent());

    std::vector<int> order;
    for (int i = 0; i < 5; ++i) thread.post([&order, i] { order.push_back(i); });
    std::string name;
    bool current = false;
    thread.sync([&] {
        name = threadName();
        current = thread.isCurrent();
        // sync from the thread itself runs at once instead of waiting for itself
        thread.sync([&] { order.push_back(99); });
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_EQ(name, "tessavane.devic");  // Linux keeps 15 bytes
    EXPECT_TRUE(current);
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

TEST(HidRunLoopThread, WatchedDescriptorsCallBackUntilUnwatched) {
    HIDRunLoopThread thread;
    thread.start("tessavane.test");
    int pipeFDs[2];
    ASSERT_EQ(pipe2(pipeFDs, O_NONBLOCK), 0);
    std::promise<std::string> got;
    bool watching = false;
    thread.sync([&] {
        watching = thread.watch(pipeFDs[0], [&, fd = pipeFDs[0]](std::uint32_t) {
            char buffer[16];
            auto n = read(fd, buffer, sizeof buffer);
            thread.unwatch(fd);  // from inside its own callback
            got.set_value(std::string(buffer, std::size_t(std::max<ssize_t>(n, 0))));
        });
    });
    ASSERT_TRUE(watching);
    ASSERT_EQ(write(pipeFDs[1], "hid", 3), 3);
    auto result = got.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), "hid");
    // Unwatched: more bytes call nobody (a second set_value would throw).
    ASSERT_EQ(write(pipeFDs[1], "more", 4), 4);
    thread.sync([] {});
    thread.stop();
    close(pipeFDs[0]);
    close(pipeFDs[1]);
}

TEST(HidRunLoopThread, AfterStopWorkRunsOnTheCaller) {
    HIDRunLoopThread thread;
    bool ranBeforeStart = false;
    thread.sync([&] { ranBeforeStart = true; });
    EXPECT_TRUE(ranBeforeStart);
    thread.start("tessavane.test");
    thread.stop();
    auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    thread.post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);
    thread.start("tessavane.test");  // a stopped thread stays stopped
    EXPECT_FALSE(thread.isRunning());
}

TEST(HidRunLoopThread, SyncFromManyThreadsWhileStoppingNeverHangs) {
    auto thread = std::make_unique<HIDRunLoopThread>();
    thread->start("tessavane.test");
    std::atomic<int> ran{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            for (int j = 0; j < 200; ++j) thread->sync([&] { ++ran; });
        });
    thread->stop();
    for (auto& c : callers) c.join();
    EXPECT_EQ(ran.load(), 800);
}

TEST(HidRunLoopThread, AnOwnerDroppedFromWorkOnItsOwnThreadLetsTheLoopFinishThatWork) {
    auto thread = std::make_unique<HIDRunLoopThread>();
    thread->start("tessavane.test");
    int pipeFDs[2];
    ASSERT_EQ(::pipe2(pipeFDs, O_CLOEXEC | O_NONBLOCK), 0);
    std::promise<void> finished;
    // A watch handler that drops the last owner, then goes on with the work
    // still queued and the watch still listed.
    std::atomic<int> after{0};
    // The handler's last copy goes when the ending loop lets go of its watches, after it has
    // taken the descriptor out of its epoll set; only then may the test close it.
    std::promise<void> watchesReleased;
    std::shared_ptr<void> handlerAlive(nullptr, [&](void*) { watchesReleased.set_value(); });
    thread->sync([&] {
        thread->watch(pipeFDs[0], [&, handlerAlive](std::uint32_t) {
            thread.reset();
            ++after;
            finished.set_value();
        });
    });
    handlerAlive.reset();
    ASSERT_EQ(::write(pipeFDs[1], "x", 1), 1);
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(after.load(), 1);
    EXPECT_FALSE(thread);
    ASSERT_EQ(watchesReleased.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ::close(pipeFDs[0]);
    ::close(pipeFDs[1]);
}

}  // namespace
}  // namespace tessavane
