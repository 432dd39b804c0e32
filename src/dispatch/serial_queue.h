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
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();  // runs nothing more, joins the thread
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    asio::io_context& context() { return context_; }

    void post(std::function<void()> work) { asio::post(context_, std::move(work)); }
    // Runs work on the queue and waits for it; runs it at once when called on the queue itself.
    void sync(const std::function<void()>& work);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::string label_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
};

// Names the calling thread (Linux keeps 15 bytes of it).
void nameCurrentThread(const std::string& label);

// The queue on which observable models live: an io_context on the main thread
// in headless mode, Qt's event loop in interface mode.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;

    // The installed main queue; posting before one is installed is a programming error.
    static MainQueue& current();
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
