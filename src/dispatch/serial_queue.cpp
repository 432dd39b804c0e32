/*
 * Runs posted work in order on one dedicated thread through an asio io_context that a work guard
 * keeps running, and keeps a process-wide main queue that other threads hand results to. The loop
 * state is shared between the queue object and its thread, so destroying the queue from its own
 * work detaches the thread instead of joining it. install sets or clears the main queue under a
 * lock, and postToCurrent posts to whatever queue is installed at that moment.
 */
#include "dispatch/serial_queue.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <future>
#include <mutex>

namespace tessavane {

void nameCurrentThread(const std::string& label) {
    // Cut to 15 bytes because Linux keeps 16 bytes of a thread name, terminator included; the cut
    // may fall inside a UTF-8 character.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

void SerialQueue::Loop::run() {
    nameCurrentThread(label);
    // run() returns only when stopped; each turn after a throw has consumed the work that threw.
    for (;;) {
        try {
            // Returns once stop() is called; the work guard keeps it from returning just because
            // the queue is empty.
            context.run();
            return;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tessavane: work on %s failed: %s\n", label.c_str(), error.what());
        } catch (...) {
            std::fprintf(stderr, "tessavane: work on %s failed\n", label.c_str());
        }
    }
}

SerialQueue::SerialQueue(std::string label) : loop_(std::make_shared<Loop>(std::move(label))) {
    // The guard is in place before the thread starts, so run() does not return before anything has
    // been posted.
    loop_->guard.emplace(loop_->context.get_executor());
    // The lambda holds its own shared_ptr to the loop, which keeps the loop alive after the queue
    // object is gone.
    thread_ = std::thread([loop = loop_] { loop->run(); });
    threadID_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    loop_->guard.reset();
    // stop() makes run() return after the handler in progress, so work still queued is not run.
    loop_->context.stop();
    if (isCurrent())
        thread_.detach();  // the thread still holds the loop and drops it once the current work returns
    else
        thread_.join();
}

void SerialQueue::sync(const std::function<void()>& work) {
    // On the queue's own thread, posting and then waiting would deadlock, so the work runs inline.
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    // Capturing by reference holds because the caller blocks below until the work has finished.
    post([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    // An exception thrown by the work is rethrown here, on the calling thread.
    done.get_future().get();
}

namespace {
std::mutex mainQueueLock;
std::shared_ptr<MainQueue> mainQueue;
}  // namespace

bool MainQueue::postToCurrent(std::function<void()> work) {
    std::shared_ptr<MainQueue> queue;
    {
        std::lock_guard lock(mainQueueLock);
        // The pointer is copied under the lock and used after the lock is released, so an install
        // that clears the queue in the meantime cannot destroy it during the post.
        queue = mainQueue;
    }
    if (!queue) return false;
    queue->post(std::move(work));
    return true;
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(mainQueueLock);
    mainQueue = std::move(queue);
}

}  // namespace tessavane
