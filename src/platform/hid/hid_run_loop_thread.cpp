/*
 * Runs one epoll thread that serves both descriptor watches and queued closures. post() and sync()
 * queue work under the mutex and write the eventfd, and the thread drains the queue when that
 * event fires. The Loop is shared with the thread, so stop() may even come from work running on
 * it.
 */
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
// Token 0 is kept for the eventfd, and watch tokens start at 1, so the two never collide.
constexpr std::uint64_t kWakeToken = 0;
// Even if a wake is lost, the stopped flag is seen again within this many milliseconds.
constexpr int kWaitMilliseconds = 200;
}  // namespace

HIDRunLoopThread::~HIDRunLoopThread() { stop(); }

// Closes whatever descriptors are still open. stop() sets them to -1 after closing, so none is
// closed twice.
HIDRunLoopThread::Loop::~Loop() {
    if (epoll >= 0) close(epoll);
    if (wakeFD >= 0) close(wakeFD);
}

void HIDRunLoopThread::start(const std::string& name) {
    Loop& loop = *loop_;
    {
        std::lock_guard lock(loop.mutex);
        // A second start() does nothing, and a stopped loop is never restarted.
        if (loop.running || loop.stopped) return;
    }
    loop.epoll = epoll_create1(EPOLL_CLOEXEC);
    loop.wakeFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If only one descriptor was created, it stays in the Loop and ~Loop closes it.
    if (loop.epoll < 0 || loop.wakeFD < 0) throw std::system_error(errno, std::generic_category(), "HID run loop");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeToken;
    epoll_ctl(loop.epoll, EPOLL_CTL_ADD, loop.wakeFD, &event);

    std::promise<void> ready;
    auto started = ready.get_future();
    // The thread holds its own copy of loop_. Capturing ready by reference is sound because
    // start() waits on its future before returning.
    thread_ = std::thread([held = loop_, name, &ready] {
        // threadID is set before running, so isCurrent() is already right for any work queued
        // after start() returns.
        held->threadID = std::this_thread::get_id();
        {
            std::lock_guard lock(held->mutex);
            held->running = true;
        }
        ready.set_value();
        held->body(name);
    });
    // Without this wait, a post() right after start() could see running false and run inline on
    // the caller.
    started.wait();
}

void HIDRunLoopThread::Loop::body(const std::string& name) {
    nameCurrentThread(name);
    std::array<epoll_event, 32> events{};
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopped) break;
        }
        int n = epoll_wait(epoll, events.data(), int(events.size()), kWaitMilliseconds);
        // EINTR leaves n at -1, so no events are handled and the loop waits again. Any other error
        // ends the loop.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            auto token = events[i].data.u64;
            if (token == kWakeToken) {
                std::uint64_t count;
                // The descriptor is non-blocking, so draining stops at EAGAIN instead of hanging.
                while (read(wakeFD, &count, sizeof count) > 0) {
                }
                runQueued();
                continue;
            }
            // An earlier handler of this batch may have dropped the watch.
            auto it = watches.find(token);
            if (it == watches.end()) continue;
            // The shared_ptr is copied so the handler survives if it unwatches its own descriptor
            // while running.
            auto handler = it->second.handler;
            (*handler)(events[i].events);
        }
    }
    {
        std::lock_guard lock(mutex);
        // running is cleared before the last drain, so later post() and sync() calls run inline
        // instead of queuing where nothing would run them.
        running = false;
    }
    // Whoever waits in sync() gets its work done before the thread goes.
    runQueued();
    for (auto& [token, watch] : watches) epoll_ctl(epoll, EPOLL_CTL_DEL, watch.fd, nullptr);
    watches.clear();
}

// The mutex is released while each closure runs, so work may post more, which is taken in the same
// drain.
void HIDRunLoopThread::Loop::runQueued() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) return;
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();
    }
}

void HIDRunLoopThread::Loop::wake() {
    std::uint64_t one = 1;
    // The result is ignored: a failed write means the counter is already nonzero, so a wake is
    // pending anyway.
    [[maybe_unused]] auto written = write(wakeFD, &one, sizeof one);
}

void HIDRunLoopThread::post(std::function<void()> work) {
    Loop& loop = *loop_;
    {
        std::lock_guard lock(loop.mutex);
        if (loop.running && !loop.stopped) {
            loop.queue.push_back(std::move(work));
            loop.wake();
            return;
        }
    }
    work();
}

// Work can outlive this call only by being queued, and the caller then waits for it.
void HIDRunLoopThread::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        // Queuing from the thread and waiting would never return, so the work runs inline.
        work();
        return;
    }
    Loop& loop = *loop_;
    std::promise<void> done;
    auto finished = done.get_future();
    bool queued = false;
    {
        std::lock_guard lock(loop.mutex);
        if (loop.running && !loop.stopped) {
            // References are sound here because the caller waits until done is set.
            loop.queue.push_back([&work, &done] {
                work();
                done.set_value();
            });
            queued = true;
            loop.wake();
        }
    }
    // Work queued just before stop() still finishes, because body drains the queue once more after
    // its loop ends.
    if (queued)
        finished.wait();
    else
        work();
}

void HIDRunLoopThread::stop() {
    {
        std::lock_guard lock(loop_->mutex);
        // stopped is set before waking the thread, so body sees it at the top of its next pass.
        if (loop_->stopped) return;
        loop_->stopped = true;
    }
    // A loop that was never started has no thread to end.
    if (!thread_.joinable()) return;
    loop_->wake();
    if (isCurrent()) {
        // A thread cannot join itself.
        thread_.detach();  // the thread still holds the loop and lets it go once the current work returns
        return;
    }
    thread_.join();
    // Nothing is watched any more: a later watch() fails instead of waiting for a loop that is gone.
    close(loop_->epoll);
    close(loop_->wakeFD);
    // After this, watch() fails with EBADF and ~Loop closes nothing again.
    loop_->epoll = loop_->wakeFD = -1;
}

// Before start(), threadID holds the default id, which matches no running thread.
bool HIDRunLoopThread::isCurrent() const { return loop_->threadID.load() == std::this_thread::get_id(); }

bool HIDRunLoopThread::isRunning() const {
    std::lock_guard lock(loop_->mutex);
    return loop_->running && !loop_->stopped;
}

bool HIDRunLoopThread::watch(int fd, FDHandler handler) {
    // Removing the old entry first keeps one entry per descriptor, since EPOLL_CTL_ADD refuses a
    // descriptor already in the set.
    unwatch(fd);
    Loop& loop = *loop_;
    if (loop.epoll < 0) {
        errno = EBADF;
        return false;
    }
    // Tokens are never reused, so an event of a removed descriptor later in the same batch finds
    // no entry.
    auto token = loop.nextToken++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = token;
    // On failure, errno is left as epoll_ctl set it.
    if (epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    loop.watches[token] = Watch{fd, std::make_shared<FDHandler>(std::move(handler))};
    return true;
}

void HIDRunLoopThread::unwatch(int fd) {
    Loop& loop = *loop_;
    for (auto it = loop.watches.begin(); it != loop.watches.end();) {
        if (it->second.fd == fd) {
            if (loop.epoll >= 0) epoll_ctl(loop.epoll, EPOLL_CTL_DEL, fd, nullptr);
            it = loop.watches.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tessavane
