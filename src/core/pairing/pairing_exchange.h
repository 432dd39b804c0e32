#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "pairing/pairing.h"

namespace tessavane {

// The addresses of a host name as numeric texts, or why there are none.
struct PairingLookUp {
    std::vector<std::string> addresses;
    std::string error;
};

// Ends an exchange early: the request in flight ends as cancelled, and no further
// request or key derivation begins (one already deriving runs to its end).
class PairingExchangeStop {
public:
    void stop();
    bool stopped() const;
    // While a request runs: how to end it. False when the exchange is already stopped.
    bool watch(std::function<void()> abort);
    void unwatch();

private:
    mutable std::mutex lock_;
    bool stopped_ = false;
    std::function<void()> abort_;
};

// Limits of one request; tests shorten the deadline and stand in their own look-up.
struct PairingExchangeOptions {
    std::chrono::milliseconds deadline{8000};
    std::size_t limit = 65536;
    // Turns a host name into addresses, blocking; the system's resolver when empty.
    // It runs on a thread of its own that the exchange never waits for.
    std::function<PairingLookUp(const std::string& host)> lookUp;
    // Set by fetch(); none for an exchange that nobody ends early.
    std::shared_ptr<PairingExchangeStop> stop;
};

// Asks the PC's pairing service for the sealed link that belongs to a short code.
struct PairingExchange {
    enum class ExchangeFailure { timedOut, cancelled, tooLong, unusablePort, unreadable };
    static std::string describe(ExchangeFailure failure);

    // An HTTP answer as far as the exchange reads it: the status and the body.
    struct Answer {
        long long status = 0;
        std::string body;
        static std::optional<Answer> parse(std::string_view bytes);
    };

    using Options = PairingExchangeOptions;

    // What one request gave: the bytes received, or the text of why it failed.
    struct Failure {
        std::string message;
    };
    using Reply = std::variant<std::string, Failure>;

    static constexpr std::string_view queueLabel = "lab.quillor.tessavane.pairing-exchange";

    static std::string requestText(std::string_view path, std::string_view host);
    // The system's resolver (getaddrinfo), for TCP.
    static PairingLookUp systemLookUp(const std::string& host);
    // One GET on its own connection, bounded by the deadline and the size limit.
    static Reply send(const std::string& host, std::uint16_t port, const std::string& path, const Options& options);

    // The whole exchange, blocking the calling thread; every failure becomes a PairingError.
    static Pairing::Result fetchBlocking(const std::string& host, std::uint16_t port, const std::string& code,
                                         const Options& options = {});
    // The same on a thread of its own, which the returned handle owns: dropping it
    // (or stop()) ends the exchange early and waits for the thread, so no part of
    // the exchange outlives its owner. `done` is called once, on that thread,
    // unless the exchange was stopped first.
    class Running {
    public:
        Running(std::thread thread, std::shared_ptr<PairingExchangeStop> stop, std::shared_ptr<std::atomic<bool>> ended)
            : thread_(std::move(thread)), stop_(std::move(stop)), ended_(std::move(ended)) {}
        ~Running() { stop(); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        void stop();
        // Ends it early without waiting: its thread finishes on its own and is waited for by stop().
        void stopSoon() { stop_->stop(); }
        // The thread has done its work (it may still be ending).
        bool ended() const { return *ended_; }

    private:
        std::thread thread_;
        std::shared_ptr<PairingExchangeStop> stop_;
        std::shared_ptr<std::atomic<bool>> ended_;
    };
    [[nodiscard]] static std::unique_ptr<Running> fetch(std::string host, std::uint16_t port, std::string code,
                                                        std::function<void(Pairing::Result)> done, Options options = {});
};

}  // namespace tessavane
