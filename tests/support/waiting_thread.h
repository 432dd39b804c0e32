#pragma once

// Runs work that is meant to wait for something the test holds (a write held
// by a fake, a queue behind it) on a thread of its own, and tells when that
// thread is in fact asleep waiting, so the test lets go only then: a sleep of
// a fixed span may end before a loaded machine has got the thread there, and
// then the race the test is about is never run.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace tessavane::testing {

class WaitingThread {
public:
    explicit WaitingThread(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              tid_.store(static_cast<pid_t>(::syscall(SYS_gettid)));
              work();
              done_.store(true);
          }) {}
    ~WaitingThread() { join(); }
    WaitingThread(const WaitingThread&) = delete;
    WaitingThread& operator=(const WaitingThread&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_.load(); }

    // True once the thread sleeps in a wait for another thread and does not
    // wake between two looks; false when its work ended instead, or after `limit`.
    bool asleep(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return settled(limit) && !done_.load();
    }
    // True once the work has got as far as it can: ended, or asleep in a wait.
    bool settled(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return eventually([&] { return done_.load() || waiting(); }, limit);
    }

private:
    // In a futex wait (a mutex, a condition variable, a join) now, and still
    // there with no switch since the last look.
    bool waiting() const {
        const pid_t tid = tid_.load();
        if (tid == 0) return false;
        const std::string task = "/proc/self/task/" + std::to_string(tid);
        long number = -1;
        std::ifstream(task + "/syscall") >> number;
        bool inWait = number == SYS_futex;
#ifdef SYS_futex_waitv
        inWait = inWait || number == SYS_futex_waitv;
#endif
        std::ifstream status(task + "/status");
        std::string line;
        long switches = -1;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stol(line.substr(24));
        const bool still = inWait && switches >= 0 && switches == lastSwitches_;
        lastSwitches_ = inWait ? switches : -2;
        return still;
    }

    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    mutable long lastSwitches_ = -2;
    std::thread thread_;
};

}  // namespace tessavane::testing
