/*
 * Uses Qt's event loop as the main loop. post() queues a call on a QObject that belongs to the
 * main thread. after() and every() each make a heap QTimer with millisecond precision. The timer's
 * handle owns it and hands it to deleteLater when cancelled, so a handle dropped from inside its
 * own timeout does not destroy the QTimer while the timer is still running.
 */
#include "shell/loop/qt/qt_main_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace tessavane {

namespace {

class QtTimer : public MainTimer {
public:
    QtTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> work) : timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeating);
        timer_->setInterval(int(interval.count()));
        // The timer itself is the context object, so the connection and the captured work go away
        // together when the timer is deleted.
        QObject::connect(timer_, &QTimer::timeout, timer_, [work = std::move(work)] { work(); });
        timer_->start();
    }
    // deleteLater: the handle may be dropped from inside its own firing.
    ~QtTimer() override { cancel(); }
    void cancel() override {
        if (!timer_) return;
        timer_->stop();
        // Removes the lambda, so a timeout already pending before deleteLater takes effect calls
        // nothing.
        timer_->disconnect();
        timer_->deleteLater();
        timer_ = nullptr;
    }

private:
    QTimer* timer_;
};

std::chrono::milliseconds millis(MainLoop::Clock::duration d) {
    // Rounds up to whole milliseconds and never goes below zero. For example, 1.2 ms becomes 2 ms,
    // so a timer never fires early, and a negative delay becomes 0.
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(d));
}

}  // namespace

QtMainLoop::QtMainLoop() : context_(std::make_unique<QObject>()) {}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(std::function<void()> work) {
    // Queued even when called on the main thread, so the work runs later in the event loop and
    // never inside the caller.
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<MainTimer> QtMainLoop::after(Clock::duration delay, std::function<void()> work) {
    return std::make_unique<QtTimer>(millis(delay), false, std::move(work));
}

std::unique_ptr<MainTimer> QtMainLoop::every(Clock::duration interval, std::function<void()> work) {
    return std::make_unique<QtTimer>(millis(interval), true, std::move(work));
}

}  // namespace tessavane
