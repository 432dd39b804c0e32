#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pairing/pairing.h"

namespace tessavane {

// The addresses of a host name as numeric texts, or why there are none.
struct PairingLookUp {
    std::vector<std::string> addresses;
    std::string error;
};

// Limits of one request; tests shorten the deadline and stand in their own look-up.
struct PairingExchangeOptions {
    std::chrono::milliseconds deadline{8000};
    std::size_t limit = 65536;
    // Turns a host name into addresses, blocking; the system's resolver when empty.
    // It runs on a thread of its own that the exchange never waits for.
    std::function<PairingLookUp(const std::string& host)> lookUp;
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
    // The same on a thread of its own; `done` is called once, on that thread.
    static void fetch(std::string host, std::uint16_t port, std::string code, std::function<void(Pairing::Result)> done,
                      Options options = {});
};

}  // namespace tessavane
