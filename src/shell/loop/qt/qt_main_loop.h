#pragma once

// The main loop of interface mode: Qt's event loop on the main thread, so the
// tray, the windows and the model share one thread. QtCore only; the
// QCoreApplication (or a subclass) must exist before this is made.

#include <memory>

#include "shell/loop/main_loop.h"

class QObject;

namespace tessavane {

class QtMainLoop : public MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;

    // From any thread; runs on the main thread in order of posting.
    void post(std::function<void()> work) override;
    Clock::time_point now() const override { return Clock::now(); }
    std::unique_ptr<MainTimer> after(Clock::duration delay, std::function<void()> work) override;
    std::unique_ptr<MainTimer> every(Clock::duration interval, std::function<void()> work) override;

private:
    std::unique_ptr<QObject> context_;  // lives on the main thread; posted work runs in its name
};

}  // namespace tessavane
