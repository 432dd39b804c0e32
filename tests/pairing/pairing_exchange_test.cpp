/*
 * Exercises PairingExchange, the client that fetches a pairing link from a PC using the code the
 * user typed, against test_peer::PairingService on a local port. An exchange first sends GET
 * /rendezvous with an identifier derived from the code. When that answers with a status other than
 * 200, it sends GET /pair with the code itself. A sealed link that opens and parses becomes a
 * Pairing::Payload, and every other ending becomes a PairingError. fetchBlocking returns the
 * result directly, while fetch runs the exchange in the background and calls back once unless
 * stopped. Options set the deadline, the host look-up and a stop token.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <future>
#include <thread>

#include "core/pairing/pairing_exchange.h"
#include "pairing/pairing_seal.h"
#include "test_peer/pairing_service.h"
#include "text/l.h"

namespace tessavane {
namespace {

using test_peer::PairingService;

// The code in its display form. The exchange accepts it in any case, with spaces or dashes, and
// sends it upper-case without separators.
const std::string kCode = "ABCD-EFGH-JKLM";
// The key as the payload reports it, with base64 padding; the link below carries the same text
// without the trailing "=".
const std::string kPsk = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// The h, p, k and n fields become the payload's host, port, key and name.
const std::string kLink = "tessavane://pair?v=1&h=fe80::1&p=47702&k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8&n=Desk";

struct Service {
    // The service must be listening before any exchange starts, so a failed start throws instead
    // of leaving port at zero.
    explicit Service(PairingService::Mode mode, std::string code = kCode, std::string link = kLink)
        : service({code, link, mode}) {
        std::string error;
        auto bound = service.start(&error);
        if (!bound) throw std::runtime_error("pairing service did not start: " + error);
        port = *bound;
    }
    PairingService service;
    std::uint16_t port = 0;
};

PairingError errorOf(const Pairing::Result& result) {
    // A payload where an error was expected is recorded as a failure and mapped to malformed, so
    // the comparisons after it still run.
    if (std::holds_alternative<Pairing::Payload>(result)) {
        ADD_FAILURE() << "paired unexpectedly";
        return PairingError::malformed();
    }
    return std::get<PairingError>(result);
}

TEST(PairingExchange, RightCodePairsWithOneRequest) {
    Service peer(PairingService::Mode::sealed);
    auto result = PairingExchange::fetchBlocking("127.0.0.1", peer.port, "abcd efgh-jklm");
    ASSERT_TRUE(std::holds_alternative<Pairing::Payload>(result)) << errorOf(result).description();
    auto payload = std::get<Pairing::Payload>(result);
    EXPECT_EQ(payload, (Pairing::Payload{"fe80::1", 47702, kPsk, "Desk"}));
    // target() puts an IPv6 host in brackets before ":port".
    EXPECT_EQ(payload.target(), "[fe80::1]:47702");

    auto requests = peer.service.requests();
    ASSERT_EQ(requests.size(), 1u);  // a 200 first never sends the second request
    // These are the exact request bytes. The rendezvous id comes from the normalised code, so the
    // lower-case, space-separated input yields the same id, and Host is the address dialled.
    EXPECT_EQ(requests[0], "GET /rendezvous?id=" + PairingSeal::rendezvousID(kCode) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Tessavane/1.0 (Linux)\r\nConnection: close\r\n\r\n");
}

TEST(PairingExchange, SecondRequestCarriesTheCode) {
    Service peer(PairingService::Mode::sealed);
    // Forcing the rendezvous path to 404 makes the exchange fall back to the code path, which the
    // sealed service then answers.
    peer.service.overrideStatus("/rendezvous", 404);
    auto result = PairingExchange::fetchBlocking("127.0.0.1", peer.port, "abcd-efgh-jklm");
    EXPECT_TRUE(std::holds_alternative<Pairing::Payload>(result));
    auto requests = peer.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].starts_with("GET /pair?code=ABCDEFGHJKLM&enc=1 HTTP/1.1\r\n")) << requests[1];
}

TEST(PairingExchange, AnswersThatDoNotPair) {
    struct Case {
        const char* what;
        PairingService::Mode mode;
        std::string serverCode;
        std::vector<std::pair<std::string, int>> overrides;
        PairingError expected;
        std::size_t requests;
    };
    // A seal made with another code cannot be opened and is a bad answer after one request.
    // Non-200 answers on both paths end as refused after two requests, except two server errors,
    // which end as a bad answer. A link sent unsealed is rejected as plaintext after the first
    // request.
    std::vector<Case> cases = {
        {"sealed with another code", PairingService::Mode::answerAll, "ZZZZ-ZZZZ-ZZZZ", {}, PairingError::badAnswer(), 1},
        {"wrong code refused on both paths", PairingService::Mode::sealed, "ZZZZ-ZZZZ-ZZZZ", {}, PairingError::refused(), 2},
        {"refuse mode", PairingService::Mode::refuse, kCode, {}, PairingError::refused(), 2},
        {"link in clear", PairingService::Mode::clear, kCode, {}, PairingError::plaintext(), 1},
        {"404 then 500", PairingService::Mode::sealed, kCode, {{"/rendezvous", 404}, {"/pair", 500}}, PairingError::refused(), 2},
        {"500 then 403", PairingService::Mode::sealed, kCode, {{"/rendezvous", 500}, {"/pair", 403}}, PairingError::refused(), 2},
        {"500 then 500", PairingService::Mode::serverError, kCode, {}, PairingError::badAnswer(), 2},
    };
    for (const auto& c : cases) {
        // Each case starts its own service, so its request count starts from zero.
        Service peer(c.mode, c.serverCode);
        for (const auto& [prefix, status] : c.overrides) peer.service.overrideStatus(prefix, status);
        auto result = PairingExchange::fetchBlocking("127.0.0.1", peer.port, kCode);
        EXPECT_EQ(errorOf(result), c.expected) << c.what << ": " << errorOf(result).description();
        EXPECT_EQ(peer.service.requests().size(), c.requests) << c.what;
    }
}

TEST(PairingExchange, SealedLinkThatDoesNotParseIsABadAnswer) {
    // A link that unseals but does not parse counts as a bad answer rather than a refusal.
    Service peer(PairingService::Mode::sealed, kCode, "tessavane://pair?h=pc&p=1&k=short");
    EXPECT_EQ(errorOf(PairingExchange::fetchBlocking("127.0.0.1", peer.port, kCode)), PairingError::badAnswer());
    Service empty(PairingService::Mode::sealed, kCode, "");  // a 45-byte seal of nothing
    EXPECT_EQ(errorOf(PairingExchange::fetchBlocking("127.0.0.1", empty.port, kCode)), PairingError::badAnswer());
}

TEST(PairingExchange, TransportFailures) {
    using F = PairingExchange::ExchangeFailure;
    {
        Service peer(PairingService::Mode::silent);
        auto started = std::chrono::steady_clock::now();
        // The braced option sets the deadline. 300 ms against a server that never answers must end
        // as timedOut, and no sooner.
        auto result = PairingExchange::fetchBlocking("127.0.0.1", peer.port, kCode, {std::chrono::milliseconds(300)});
        EXPECT_EQ(errorOf(result), PairingError::unreachable(PairingExchange::describe(F::timedOut)));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
        EXPECT_EQ(peer.service.requests().size(), 1u);  // no second request after a failure
    }
    {
        // A server that keeps sending ends as tooLong.
        Service peer(PairingService::Mode::flood);
        EXPECT_EQ(errorOf(PairingExchange::fetchBlocking("127.0.0.1", peer.port, kCode)),
                  PairingError::unreachable(PairingExchange::describe(F::tooLong)));
    }
    // Port 0 ends as unusablePort.
    EXPECT_EQ(errorOf(PairingExchange::fetchBlocking("127.0.0.1", 0, kCode)),
              PairingError::unreachable(PairingExchange::describe(F::unusablePort)));

    // A port nobody listens on: take a free one and close it again.
    std::uint16_t closedPort;
    {
        asio::io_context context;
        // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of
        // the block, so nothing listens there afterwards.
        asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
        closedPort = acceptor.local_endpoint().port();
    }
    auto refused = errorOf(PairingExchange::fetchBlocking("127.0.0.1", closedPort, kCode));
    EXPECT_EQ(refused.kind(), PairingError::Case::unreachable);
    // The detail is the system's own text for ECONNREFUSED.
    EXPECT_EQ(refused.detail(), std::error_code(ECONNREFUSED, std::system_category()).message());
}

TEST(PairingExchange, HostNamesAreLookedUpWithinTheDeadline) {
    using namespace std::chrono;
    Service peer(PairingService::Mode::sealed);
    PairingExchange::Options options;
    // lookUp replaces name resolution. A PairingLookUp holds either the addresses found or an
    // error text, and the error text is reported unchanged as the unreachable detail.
    options.lookUp = [](const std::string& host) {
        return host == "desk.test" ? PairingLookUp{{"127.0.0.1"}, {}} : PairingLookUp{{}, "no such host " + host};
    };
    auto paired = PairingExchange::fetchBlocking("desk.test", peer.port, kCode, options);
    EXPECT_TRUE(std::holds_alternative<Pairing::Payload>(paired)) << errorOf(paired).description();
    EXPECT_EQ(errorOf(PairingExchange::fetchBlocking("other.test", peer.port, kCode, options)),
              PairingError::unreachable("no such host other.test"));

    // A resolver that hangs until the test lets it go: the exchange still ends at its two-second deadline.
    struct Hang {
        // The test and the hanging resolver share this state, held by shared_ptr because the
        // resolver may still be running after fetchBlocking returns.
        std::mutex lock;
        std::condition_variable released;
        bool free = false, returned = false;
    };
    auto hang = std::make_shared<Hang>();
    options.deadline = milliseconds(2000);
    options.lookUp = [hang](const std::string&) {
        std::unique_lock guard(hang->lock);
        // The resolver waits up to 60 s for release, far past the 2 s deadline.
        hang->released.wait_for(guard, seconds(60), [&] { return hang->free; });
        hang->returned = true;
        return PairingLookUp{{"127.0.0.1"}, {}};
    };
    auto started = steady_clock::now();
    auto result = PairingExchange::fetchBlocking("hangs.test", peer.port, kCode, options);
    auto waited = steady_clock::now() - started;
    EXPECT_EQ(errorOf(result), PairingError::unreachable(PairingExchange::describe(PairingExchange::ExchangeFailure::timedOut)));
    EXPECT_GE(waited, milliseconds(2000));
    {
        std::lock_guard guard(hang->lock);
        // returned still being false shows that fetchBlocking came back while the resolver was
        // blocked. Setting free and notifying then lets that resolver finish.
        EXPECT_FALSE(hang->returned) << "the exchange waited for the resolver, not for its deadline";
        hang->free = true;
    }
    hang->released.notify_all();
}

TEST(PairingExchange, SilentServerTimesOutAfterEightSeconds) {
    Service peer(PairingService::Mode::silent);
    auto started = std::chrono::steady_clock::now();
    auto result = PairingExchange::fetchBlocking("127.0.0.1", peer.port, kCode);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(errorOf(result), PairingError::unreachable(PairingExchange::describe(PairingExchange::ExchangeFailure::timedOut)));
    // With default options the deadline is at least 8 s; the 30 s bound catches an exchange that
    // waits far longer.
    EXPECT_GE(waited, std::chrono::seconds(8));
    EXPECT_LT(waited, std::chrono::seconds(30));
}

// A one-shot server that answers whatever it is told, for answers the pairing service never gives.
std::uint16_t serveOnce(asio::io_context& context, asio::ip::tcp::acceptor& acceptor, std::string reply) {
    // Opens an IPv4 acceptor on a free loopback port. Once context runs, it accepts one
    // connection, writes the whole reply and shuts the socket down both ways without reading the
    // request, ignoring errors. The handler's shared_ptr keeps the socket alive after this
    // function returns.
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    auto socket = std::make_shared<asio::ip::tcp::socket>(context);
    acceptor.async_accept(*socket, [socket, reply = std::move(reply)](const std::error_code& error) {
        if (error) return;
        std::error_code ignored;
        asio::write(*socket, asio::buffer(reply), ignored);
        socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
    return acceptor.local_endpoint().port();
}

TEST(PairingExchange, UnreadableAnswerStopsTheExchange) {
    // A head with no blank line, a first line that is not a status line, a status spelled with
    // letter O's and a body ending in invalid UTF-8 must all end as unreadable.
    for (std::string reply : {std::string("HTTP/1.1 200 OK\r\nno end of head"), std::string("garbage\r\n\r\n"),
                              std::string("HTTP/1.1 2OO OK\r\n\r\n"), std::string("HTTP/1.1 200 OK\r\n\r\n\xff\xfe")}) {
        asio::io_context context;
        asio::ip::tcp::acceptor acceptor(context);
        auto port = serveOnce(context, acceptor, reply);
        // The server's context runs on its own thread for at most 5 s, beyond the 3 s exchange
        // deadline, so join() returns even if no connection is accepted.
        std::thread server([&] { context.run_for(std::chrono::seconds(5)); });
        auto result = PairingExchange::fetchBlocking("127.0.0.1", port, kCode, {std::chrono::milliseconds(3000)});
        server.join();
        EXPECT_EQ(errorOf(result), PairingError::unreachable(PairingExchange::describe(PairingExchange::ExchangeFailure::unreadable)))
            << reply;
    }
}

TEST(PairingExchange, AnswerParser) {
    struct Case { std::string bytes; std::optional<long long> status; std::string body; };
    // Answer::parse needs a first line starting with HTTP, optionally after spaces, and a status
    // of plain decimal digits from 100 to 599. A blank line must end the head, and the body is
    // everything after the first blank line and must be valid UTF-8. The last case is built with
    // length 20 so that the lone 0xC3 byte stays in the body.
    std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 200, "abc"},
        {"HTTP/1.1   404   Not Found\r\n\r\n", 404, ""},
        {"  HTTP/1.0 500\r\n\r\nbody\r\n\r\nmore", 500, "body\r\n\r\nmore"},
        {"HTTP/1.1 599 Odd\r\n\r\n", 599, ""},
        // Statuses read as exact whole numbers of 100 to 599.
        {"HTTP/1.1 +200 OK\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1 -200 OK\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1 99 OK\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1 600 OK\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1 18446744073709551816 OK\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1 0x0C8 OK\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1 abc\r\n\r\n", std::nullopt, ""},
        {"HTTP/1.1 200 OK\r\n", std::nullopt, ""},
        {"", std::nullopt, ""},
        {std::string("HTTP/1.1 200 OK\r\n\r\n\xc3", 20), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto answer = PairingExchange::Answer::parse(c.bytes);
        ASSERT_EQ(answer.has_value(), c.status.has_value()) << c.bytes;
        if (!answer) continue;
        EXPECT_EQ(answer->status, *c.status);
        EXPECT_EQ(answer->body, c.body);
    }
}

TEST(PairingExchange, FetchCallsBackOnce) {
    Service peer(PairingService::Mode::sealed);
    std::promise<Pairing::Result> done;
    // fetch returns a handle and runs the exchange elsewhere, calling done with the result.
    auto running = PairingExchange::fetch("127.0.0.1", peer.port, kCode,
                                          [&](Pairing::Result result) { done.set_value(std::move(result)); });
    auto future = done.get_future();
    // The 20 s bound makes a missing callback fail instead of hanging.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<Pairing::Payload>(future.get()));
}

// Its owner going (the program quitting) ends the exchange: the request waiting on
// a PC that never answers is cancelled rather than left to its deadline, nothing
// more is asked, `done` is not called, and the thread is gone when stop() returns.
TEST(PairingExchange, StoppingEndsARequestInFlightAndWaitsForTheThread) {
    // A silent server holds the request open, and with an hour's deadline only stop() can end the
    // exchange.
    Service peer(PairingService::Mode::silent);
    PairingExchange::Options options;
    options.deadline = std::chrono::hours(1);  // only the stop can end it
    std::atomic<int> calls{0};
    auto running = PairingExchange::fetch("127.0.0.1", peer.port, kCode, [&](Pairing::Result) { ++calls; }, options);
    // Polls for up to 20 s (400 × 50 ms) until the request reaches the service, so that the stop
    // lands while the request is in flight.
    for (int i = 0; i < 400 && peer.service.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(peer.service.requests().size(), 1u);
    // stop() runs on another thread so that a stop which blocks shows up as a timed-out wait
    // rather than hanging the test.
    auto stopped = std::async(std::launch::async, [&] { running->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "stop() waited for the deadline";
    EXPECT_TRUE(running->ended());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(peer.service.requests().size(), 1u) << "a second request after the stop";

    // Stopped before it begins: no request at all.
    auto stop = std::make_shared<PairingExchangeStop>();
    stop->stop();
    options.stop = stop;
    EXPECT_EQ(errorOf(PairingExchange::fetchBlocking("127.0.0.1", peer.port, kCode, options)),
              PairingError::unreachable(PairingExchange::describe(PairingExchange::ExchangeFailure::cancelled)));
    EXPECT_EQ(peer.service.requests().size(), 1u);
}

}  // namespace
}  // namespace tessavane
