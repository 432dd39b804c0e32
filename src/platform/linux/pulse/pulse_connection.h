#pragma once

// One connection to the sound server: a threaded main loop and its context.
// Every wait on the server is bounded, so a server that is gone or stuck turns
// into an error instead of a hang.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/audio.h"

namespace tessavane::platform::pulse {

class PulseConnection {
public:
    // Connects and waits at most `timeout` for the server; throws AudioSystemError.
    // `server` as libpulse takes it ("unix:/run/user/1000/pulse/native");
    // none means the user's usual server.
    PulseConnection(const std::optional<std::string>& server, std::chrono::milliseconds timeout,
                    const char* threadName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    bool alive();  // takes the lock
    std::chrono::milliseconds timeout() const { return timeout_; }

    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `done()` or until `limit` has passed;
    // true when done.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // With the lock held: waits for an operation (and drops it); false when it
    // did not finish in time, in which case it is cancelled and its callback
    // will not run.
    bool await(pa_operation* operation);

    // The context's last error as an AudioSystemError.
    AudioSystemError lastError(const std::string& what) const;

private:
    void close();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::chrono::milliseconds timeout_;
};

AudioSystemError errorFor(int code, const std::string& text);

}  // namespace tessavane::platform::pulse
