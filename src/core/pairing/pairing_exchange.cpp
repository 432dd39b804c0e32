/*
 * Runs the pairing exchange. fetchBlocking asks two paths in turn through send() and
 * Answer::parse. The body of the first 200 answer is opened with the code and parsed into a
 * Pairing payload. A PairingExchangeStop shared through Options lets another thread end the
 * exchange: it records the stop and calls the abort that the request in flight registered with
 * watch(). fetch() runs the same exchange on a thread owned by the returned Running handle, whose
 * stop() sets that flag and joins the thread.
 */
#include "core/pairing/pairing_exchange.h"

#include <thread>

#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "pairing/pairing_seal.h"
#include "text/l.h"

namespace tessavane {

namespace {

// Unseals the body with the code; only a parse that yields a Payload is passed on, so every other
// outcome becomes a PairingError.
Pairing::Result openBody(const std::string& body, const std::string& code) {
    if (auto text = PairingSeal::open(code, body)) {
        auto result = Pairing::parse(std::string_view(*text));
        if (std::holds_alternative<Pairing::Payload>(result)) return result;
        return PairingError::badAnswer();  // a link that opens but does not parse is a bad answer, not a bad link
    }
    // An unsealed link would hand the key to anyone listening: never accepted.
    if (body.find("tessavane://") != std::string::npos) return PairingError::plaintext();
    // Neither a sealed link nor a plain one: the body is simply a bad answer.
    return PairingError::badAnswer();
}

// The answer to one request, or the error that ends the exchange.
std::variant<PairingExchange::Answer, PairingError> ask(const std::string& host, std::uint16_t port, const std::string& path,
                                                       const PairingExchange::Options& options) {
    // Transport failures and bytes that are not an HTTP answer both become unreachable, so the
    // caller gets one error kind for anything short of a status.
    auto reply = PairingExchange::send(host, port, path, options);
    if (auto* failure = std::get_if<PairingExchange::Failure>(&reply)) return PairingError::unreachable(failure->message);
    auto answer = PairingExchange::Answer::parse(std::get<std::string>(reply));
    if (!answer) return PairingError::unreachable(PairingExchange::describe(PairingExchange::ExchangeFailure::unreadable));
    return *answer;
}

}  // namespace

std::string PairingExchange::describe(ExchangeFailure failure) {
    switch (failure) {
        case ExchangeFailure::timedOut: return L::t("pairing.exchange.timedOut");
        case ExchangeFailure::cancelled: return L::t("pairing.exchange.cancelled");
        case ExchangeFailure::tooLong: return L::t("pairing.exchange.tooLong");
        case ExchangeFailure::unusablePort: return L::t("pairing.exchange.badPort");
        case ExchangeFailure::unreadable: return L::t("pairing.exchange.unreadable");
    }
    // Reached only for a value outside the enum; it gives empty text.
    return {};
}

// Sets the flag and runs the registered abort under one lock; clearing abort_ afterwards makes a
// second stop() call nothing.
void PairingExchangeStop::stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    // Under the lock: the request cannot finish and take its queue away meanwhile.
    if (abort_) abort_();
    abort_ = nullptr;
}

bool PairingExchangeStop::stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

// Checks and registers under the same lock as stop(), so a stop that lands before registration is
// not lost: watch() returns false and the caller reports cancelled.
bool PairingExchangeStop::watch(std::function<void()> abort) {
    std::lock_guard guard(lock_);
    if (stopped_) return false;
    abort_ = std::move(abort);
    return true;
}

void PairingExchangeStop::unwatch() {
    std::lock_guard guard(lock_);
    abort_ = nullptr;
}

Pairing::Result PairingExchange::fetchBlocking(const std::string& host, std::uint16_t port, const std::string& code,
                                               const Options& options) {
    // The rendezvous path is asked first; the pair path is asked only when the first answer has a
    // status other than 200.
    const std::string paths[2] = {
        "/rendezvous?id=" + PairingSeal::rendezvousID(code),
        "/pair?code=" + Pairing::normalizedCode(code) + "&enc=1",
    };
    auto stopped = [&] { return options.stop && options.stop->stopped(); };
    const auto cancelled = PairingError::unreachable(describe(ExchangeFailure::cancelled));
    // For example, a 404 then a 500 ends as refused, while a 500 then a 500 ends as badAnswer.
    bool refusedSeen = false;
    for (const std::string& path : paths) {
        // Checked before each request, so a stop between the two paths starts no second request.
        if (stopped()) return cancelled;
        auto answer = ask(host, port, path, options);
        // A transport or parse error on the first path ends the exchange; the second path is not
        // tried.
        if (auto* error = std::get_if<PairingError>(&answer)) return *error;
        const auto& reply = std::get<Answer>(answer);
        if (reply.status == 200) {
            // The key derivation takes most of a second: not begun for an owner that has gone.
            if (stopped()) return cancelled;
            return openBody(reply.body, code);
        }
        if (reply.status == 403 || reply.status == 404) refusedSeen = true;
    }
    return refusedSeen ? PairingError::refused() : PairingError::badAnswer();
}

// The flag is set before the join, so a request in flight is aborted rather than left to run to
// its deadline; the joinable check makes a second call, such as the destructor after stop(), do
// nothing.
void PairingExchange::Running::stop() {
    stop_->stop();
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<PairingExchange::Running> PairingExchange::fetch(std::string host, std::uint16_t port, std::string code,
                                                                 std::function<void(Pairing::Result)> done, Options options) {
    // Shared by the handle and the thread's copy of options, so Running::stop() reaches the
    // request in flight.
    auto stop = std::make_shared<PairingExchangeStop>();
    // Shared so that ended() on the handle reads what the thread wrote after finishing its work.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    options.stop = stop;
    std::thread thread([host = std::move(host), port, code = std::move(code), done = std::move(done), options, ended] {
        nameCurrentThread("tessavane.pair");
        auto result = fetchBlocking(host, port, code, options);
        // Called on the exchange thread after its last crypto use, which is the key derivation
        // inside openBody.
        crypto::releaseThreadState();
        // When the owner has stopped the exchange, the result is dropped even if it arrived.
        if (done && !options.stop->stopped()) done(std::move(result));
        *ended = true;
    });
    return std::make_unique<Running>(std::move(thread), std::move(stop), std::move(ended));
}

}  // namespace tessavane
