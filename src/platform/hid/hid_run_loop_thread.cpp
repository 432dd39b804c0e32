#include "platform/hid_run_loop_thread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <system_error>

#include "dispatch/serial_queue.h"

namespace tessavane {

namespace {
constexpr std::uint64_t kWakeToken = 0;
constexpr int kWaitMilliseconds = 200;
}  // namespace

HIDRunLoopThread::~HIDRunLoopThread() { stop(); }

void HIDRunLoopThread::start(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (running_ || stopped_) return;
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wakeFD_ < 0) throw std::system_error(errno, std::generic_category(), "HID run loop");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeToken;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFD_, &event);

    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, name, &ready] {
        threadID_ = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        ready.set_value();
        body(name);
    });
    started.wait();
}

void HIDRunLoopThread::body(std::string name) {
    nameCurrentThread(name);
    std::array<epoll_event, 32> events{};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) break;
        }
        int n = epoll_wait(epoll_, events.data(), int(events.size()), kWaitMilliseconds);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            auto token = events[i].data.u64;
            if (token == kWakeToken) {
                std::uint64_t count;
                while (read(wakeFD_, &count, sizeof count) > 0) {
                }
                runQueued();
                continue;
            }
            // An earlier handler of this batch may have dropped the watch.
            auto it = watches_.find(token);
            if (it == watches_.end()) continue;
            auto handler = it->second.handler;
            (*handler)(events[i].events);
        }
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    // Whoever waits in sync() gets its work done before the thread goes.
    runQueued();
    for (auto& [token, watch] : watches_) epoll_ctl(epoll_, EPOLL_CTL_DEL, watch.fd, nullptr);
    watches_.clear();
}

void HIDRunLoopThread::runQueued() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void HIDRunLoopThread::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFD_, &one, sizeof one);
}

void HIDRunLoopThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (running_ && !stopped_) {
            queue_.push_back(std::move(work));
            wake();
            return;
        }
    }
    work();
}

void HIDRunLoopThread::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        if (running_ && !stopped_) {
            queue_.push_back([&work, &done] {
                work();
                done.set_value();
            });
            queued = true;
            wake();
        }
    }
    if (queued)
        finished.wait();
    else
        work();
}

void HIDRunLoopThread::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    if (!thread_.joinable()) return;
    wake();
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
        close(epoll_);
        close(wakeFD_);
        epoll_ = wakeFD_ = -1;
    }
}

bool HIDRunLoopThread::isCurrent() const { return threadID_.load() == std::this_thread::get_id(); }

bool HIDRunLoopThread::isRunning() const {
    std::lock_guard lock(const_cast<std::mutex&>(mutex_));
    return running_ && !stopped_;
}

bool HIDRunLoopThread::watch(int fd, FDHandler handler) {
    unwatch(fd);
    if (epoll_ < 0) {
        errno = EBADF;
        return false;
    }
    auto token = nextToken_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = token;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    watches_[token] = Watch{fd, std::make_shared<FDHandler>(std::move(handler))};
    return true;
}

void HIDRunLoopThread::unwatch(int fd) {
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->second.fd == fd) {
            if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tessavane
