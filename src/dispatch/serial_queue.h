#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tessavane {

// A serial queue: work posted to it runs in order on one named thread. Timers
// for the queue are asio timers made on context().
//
// It may be dropped from its own work: the thread then finishes that work and
// tears the loop down itself. Work that throws is logged and the queue goes on.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();  // runs nothing more; joins the thread unless called on it
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return loop_->label; }
    asio::io_context& context() { return loop_->context; }

    void post(std::function<void()> work) { asio::post(loop_->context, std::move(work)); }
    // Runs work on the queue and waits for it; runs it at once when called on the queue itself.
    void sync(const std::function<void()>& work);
    bool isCurrent() const { return std::this_thread::get_id() == threadID_; }

private:
    // Shared with the thread, so the loop outlives a destructor that runs on that thread.
    struct Loop {
        explicit Loop(std::string label) : label(std::move(label)) {}
        void run();

        std::string label;
        asio::io_context context;
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    };

    std::shared_ptr<Loop> loop_;
    std::thread thread_;
    std::thread::id threadID_;
};

// Names the calling thread (Linux keeps 15 bytes of it).
void nameCurrentThread(const std::string& label);

// The queue on which observable models live: an io_context on the main thread
// in headless mode, Qt's event loop in interface mode.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;

    // Hands work to the installed main queue. With none installed (not yet, or its
    // owner is gone) the work is dropped and false returned: a late result has no one to go to.
    static bool postToCurrent(std::function<void()> work);
    static void install(std::shared_ptr<MainQueue> queue);
};

// The main queue of headless mode and of tests: an io_context run by whichever thread calls run().
class IoMainQueue : public MainQueue {
public:
    void post(std::function<void()> work) override { asio::post(context_, std::move(work)); }
    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
};

}  // namespace tessavane
