#pragma once

#include <QString>
#include <QThread>

#include <atomic>

namespace tessavane::testing {

class FakePortal;

// A stand-in for the desktop portal's settings on the test's own session bus
// (the portal itself does not run without a desktop). It answers from a
// thread of its own, as another process would, since the program's first
// reads wait for the answer. Set `scheme` and `animations`, start it and wait
// for `ready`; quit and wait for it before the test ends.
class PortalThread : public QThread {
public:
    std::atomic<bool> ready = false;
    unsigned scheme = 0;  // 0 no preference, 1 dark, 2 light
    bool animations = true;

    // Sends SettingChanged from another process, as the portal does.
    static void change(const QString& group, const QString& key, const QString& typedValue);

protected:
    void run() override;
};

}  // namespace tessavane::testing
