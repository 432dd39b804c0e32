#pragma once

// The one thread on which a HID owner hears about its devices: input reports,
// hot-plug events and the work it hands over with sync() or post(), one at a
// time. On Linux it is an epoll loop over the owner's device nodes and the
// udev monitor.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessavane {

class HIDRunLoopThread {
public:
    // Called on the thread with the epoll event bits of the descriptor.
    using FDHandler = std::function<void(std::uint32_t events)>;

    HIDRunLoopThread() = default;
    ~HIDRunLoopThread();
    HIDRunLoopThread(const HIDRunLoopThread&) = delete;
    HIDRunLoopThread& operator=(const HIDRunLoopThread&) = delete;

    // Returns once the loop runs. A stopped thread is not started again.
    void start(const std::string& name);
    // Runs work on the thread and waits for it; runs it at once when the loop
    // is not running or the caller is the thread itself.
    void sync(const std::function<void()>& work);
    // Hands work to the thread without waiting; runs it at once when the loop
    // is not running.
    void post(std::function<void()> work);
    // The loop ends within 0.2 s; work already handed over still runs.
    void stop();

    bool isCurrent() const;
    bool isRunning() const;

    // On the thread only. Calls handler whenever fd is readable or hung up,
    // until unwatch(fd). False (errno set) when the descriptor cannot be polled.
    bool watch(int fd, FDHandler handler);
    void unwatch(int fd);

private:
    struct Watch {
        int fd;
        std::shared_ptr<FDHandler> handler;
    };
    // Everything the thread touches. The thread holds it too, so an owner
    // dropped from work on its own thread leaves the loop intact until that
    // work has returned and the thread has ended.
    struct Loop {
        ~Loop();
        void body(const std::string& name);
        void runQueued();
        void wake();

        int epoll = -1;
        int wakeFD = -1;
        std::atomic<std::thread::id> threadID{};
        std::mutex mutex;  // guards queue, running, stopped
        std::deque<std::function<void()>> queue;
        bool running = false;
        bool stopped = false;
        // Touched on the thread only.
        std::map<std::uint64_t, Watch> watches;
        std::uint64_t nextToken = 1;
    };

    std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
    std::thread thread_;
};

}  // namespace tessavane
