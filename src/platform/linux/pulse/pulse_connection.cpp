/*
 * Owns one threaded main loop and its context, connects them to the server, and offers bounded
 * waits on them. The constructor creates the loop and context, starts the loop thread, connects
 * without autospawn and waits up to the timeout for READY. Any failure frees what was built and
 * throws. waitUntil and await need the lock held. They sleep in pa_threaded_mainloop_wait, which
 * releases it, and rely on callbacks and a timer to signal the loop. errorFor sorts PulseAudio
 * error codes into the program's error kinds.
 */
#include "platform/linux/pulse/pulse_connection.h"

#include <sys/time.h>

namespace tessavane::platform::pulse {
namespace {

// The context's state callback. Each state change wakes waiters, which the constructor's wait for
// READY depends on.
void signalLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Set by waitUntil's timer. It lives on waitUntil's stack, which is why the timer is freed before
// that returns.
struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
};

void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* alarm = static_cast<Alarm*>(userdata);
    alarm->rang = true;
    pa_threaded_mainloop_signal(alarm->loop, 0);
}

}  // namespace

AudioSystemError errorFor(int code, const std::string& text) {
    using Kind = AudioSystemError::Kind;
    // With text "listing" the detail is "listing: " followed by the library's message; with empty
    // text it is the message alone.
    std::string detail = text.empty() ? std::string(pa_strerror(code)) : text + ": " + pa_strerror(code);
    // Access and auth-key failures become accessDenied, refused, invalid or terminated connections
    // become noServer, and all other codes become failed.
    switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return AudioSystemError(Kind::accessDenied, detail, code);
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_CONNECTIONTERMINATED:
        return AudioSystemError(Kind::noServer, detail, code);
    default:
        return AudioSystemError(Kind::failed, detail, code);
    }
}

PulseConnection::PulseConnection(const std::optional<std::string>& server, std::chrono::milliseconds timeout,
                                 const char* threadName)
    : timeout_(timeout) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw AudioSystemError(AudioSystemError::Kind::failed, "pa_threaded_mainloop_new", PA_ERR_INTERNAL);
    pa_threaded_mainloop_set_name(loop_, threadName);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tessavane");
    if (!context_) {
        pa_threaded_mainloop_free(loop_);
        throw AudioSystemError(AudioSystemError::Kind::failed, "pa_context_new", PA_ERR_INTERNAL);
    }
    // Set before the loop thread starts, so no state change goes unsignalled.
    pa_context_set_state_callback(context_, signalLoop, loop_);
    // Each failure path frees only what exists so far, in reverse order of creation.
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        throw AudioSystemError(AudioSystemError::Kind::failed, "pa_threaded_mainloop_start", PA_ERR_INTERNAL);
    }

    std::optional<AudioSystemError> failure;
    {
        Lock lock(*this);
        // No autospawn: a desktop has its server already, and a server started
        // behind the user's back on a headless machine would only hide the problem.
        if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            // Empty text, so the detail is the library's message alone.
            failure = lastError("");
        } else {
            bool settled = waitUntil(
                [&] {
                    auto state = pa_context_get_state(context_);
                    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                },
                timeout_);
            // With the default 5000 ms the text ends "within 5000 ms".
            if (!settled) {
                failure = AudioSystemError(AudioSystemError::Kind::noServer,
                                           "the sound server did not answer within " +
                                               std::to_string(timeout_.count()) + " ms",
                                           PA_ERR_TIMEOUT);
            } else if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
                failure = lastError("");
            }
        }
    }
    // Thrown after the lock's scope, because close stops the loop and must not be called while
    // holding its lock.
    if (failure) {
        close();
        throw *failure;
    }
}

PulseConnection::~PulseConnection() { close(); }

// Used by the destructor and by a failed constructor. A null loop_ makes a second call do nothing.
// The context is released under the lock, then the loop is stopped and freed outside it.
void PulseConnection::close() {
    if (!loop_) return;
    {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

// Only READY counts. Connecting, failed or terminated all count as dead, which makes the callers'
// connection() build a new one.
bool PulseConnection::alive() {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Checked before arming a timer, so an already true condition needs none.
    if (done()) return true;
    Alarm alarm{loop_};
    struct timeval when;
    pa_gettimeofday(&when);
    // An absolute deadline: now plus the limit in microseconds, so 5000 ms is 5,000,000 µs later.
    pa_timeval_add(&when, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // Fires on the loop thread. ring sets rang and signals, which ends the wait even when nothing
    // else happens.
    pa_time_event* event = api->time_new(api, &when, ring, &alarm);
    bool finished = done();
    // done is checked again after every wakeup, since a signal may have been for another event.
    while (!finished && !alarm.rang) {
        pa_threaded_mainloop_wait(loop_);
        finished = done();
    }
    // Freed on both outcomes, before alarm goes out of scope.
    api->time_free(event);
    return finished;
}

// A null operation means the request was never made, so it fails at once.
bool PulseConnection::await(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    bool finished = waitUntil(
        [&] {
            // Stops waiting when the context leaves READY, so a lost server does not use up the
            // whole timeout.
            if (pa_operation_get_state(operation) != PA_OPERATION_RUNNING) return true;
            return pa_context_get_state(context_) != PA_CONTEXT_READY;
        },
        timeout_);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // Still running means a timeout or a dead context. Cancelling it keeps its callback from
    // running later with userdata on the caller's stack.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    // A finished wait still counts as a failure when the context is no longer ready.
    return finished && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

AudioSystemError PulseConnection::lastError(const std::string& what) const {
    return errorFor(pa_context_errno(context_), what);
}

}  // namespace tessavane::platform::pulse
