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

    void body(std::string name);
    void runQueued();
    void wake();

    int epoll_ = -1;
    int wakeFD_ = -1;
    std::thread thread_;
    std::atomic<std::thread::id> threadID_{};
    std::mutex mutex_;  // guards queue_, running_, stopped_
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool stopped_ = false;
    // Touched on the thread only.
    std::map<std::uint64_t, Watch> watches_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace tessavane
