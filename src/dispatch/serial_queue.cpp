#include "dispatch/serial_queue.h"

#include <pthread.h>

#include <future>
#include <mutex>
#include <stdexcept>

namespace tessavane {

void nameCurrentThread(const std::string& label) {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    guard_.emplace(context_.get_executor());
    thread_ = std::thread([this] {
        nameCurrentThread(label_);
        context_.run();
    });
}

SerialQueue::~SerialQueue() {
    guard_.reset();
    context_.stop();
    if (thread_.joinable()) {
        if (isCurrent())
            thread_.detach();  // destroyed from its own work: the thread ends when that work returns
        else
            thread_.join();
    }
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    post([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

namespace {
std::mutex mainQueueLock;
std::shared_ptr<MainQueue> mainQueue;
}  // namespace

MainQueue& MainQueue::current() {
    std::lock_guard lock(mainQueueLock);
    if (!mainQueue) throw std::logic_error("no main queue installed");
    return *mainQueue;
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(mainQueueLock);
    mainQueue = std::move(queue);
}

}  // namespace tessavane
