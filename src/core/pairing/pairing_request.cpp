/*
 * Performs one HTTP GET for the pairing exchange with asio on a private SerialQueue. send() builds
 * a Request, posts begin() to the queue and blocks on the request's promise. begin() arms the
 * deadline, then either connects at once to a numeric address or resolves the name on a detached
 * thread, which hands its answer back through LookUpHandoff. Connect, write and read chain through
 * completion handlers, each holding the Request through shared_from_this. Every path ends in
 * finish(), which fulfils the promise once. When a PairingExchangeStop is given, its abort posts a
 * cancelling finish() onto the queue.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/close_on_exec.h"
#include "core/pairing/pairing_exchange.h"
#include "dispatch/serial_queue.h"

namespace tessavane {

namespace {

// Where a look-up running on its own thread hands its answer over. Once the
// request has finished, the answer is dropped: nobody waits for a slow resolver.
struct LookUpHandoff {
    // Guards context against the resolver thread posting to it while finish() clears it.
    std::mutex lock;
    // finish() sets this to null under the lock before it fulfils the promise, so once send()
    // returns and its queue goes, no resolver thread can still post to that context.
    asio::io_context* context = nullptr;  // cleared when the request finishes
};

// One request's connection, deadline and reads; every handler runs on the request's
// own queue, so `finished` is the once-only guard.
struct Request : std::enable_shared_from_this<Request> {
    Request(asio::io_context& context, std::string host, std::uint16_t port, std::string text,
            PairingExchange::Options options)
        : socket(context), deadline(context), host(std::move(host)), port(port), text(std::move(text)),
          options(std::move(options)) {
        handoff->context = &context;
    }

    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    std::string host;
    std::uint16_t port;
    std::string text;
    PairingExchange::Options options;
    std::shared_ptr<LookUpHandoff> handoff = std::make_shared<LookUpHandoff>();
    // Each read takes up to 16384 bytes; reads append to received until end of stream or until
    // options.limit is passed.
    std::array<char, 16384> buffer{};
    std::string received;
    // Set only by finish(); every handler checks it first and returns when it is set.
    bool finished = false;
    std::promise<PairingExchange::Reply> result;

    void begin() {
        if (finished) return;  // stopped before it began
        auto self = shared_from_this();
        deadline.expires_after(options.deadline);
        // Only a real expiry fails the request; finish() cancels the timer, and the handler then
        // gets an error and does nothing.
        deadline.async_wait([self](const std::error_code& error) {
            if (!error) self->finish(PairingExchange::Failure{PairingExchange::describe(PairingExchange::ExchangeFailure::timedOut)});
        });
        // An address typed with brackets is still the address.
        std::string name = host;
        // For example, "[::1]" becomes "::1"; "[]" has size 2 and is left as it is.
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        std::error_code notNumeric;
        asio::ip::make_address(name, notNumeric);
        // A numeric address needs no look-up, so no thread is started.
        if (!notNumeric) return connect(PairingLookUp{{name}, {}});

        // getaddrinfo cannot be cancelled: it runs on a thread that holds only the handoff,
        // so the deadline ends the request whatever the resolver does.
        auto lookUp = options.lookUp ? options.lookUp : &PairingExchange::systemLookUp;
        // Weak, so a slow look-up thread never keeps the Request alive.
        std::weak_ptr<Request> weak = self;
        std::thread([handoff = handoff, weak, name = std::move(name), lookUp = std::move(lookUp)] {
            nameCurrentThread("tessavane.lookup");
            PairingLookUp found = lookUp(name);
            std::lock_guard guard(handoff->lock);
            // The request has already finished through the deadline, a stop or an error: the
            // answer is dropped.
            if (handoff->context == nullptr) return;
            asio::post(*handoff->context, [weak, found = std::move(found)] {
                // Checked again on the queue, since the request may finish between the post and
                // this handler.
                if (auto self = weak.lock(); self && !self->finished) self->connect(found);
            });
        }).detach();
    }

    // Addresses that do not parse are skipped rather than failing the request.
    void connect(const PairingLookUp& found) {
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const std::string& address : found.addresses) {
            std::error_code unusable;
            auto ip = asio::ip::make_address(address, unusable);
            if (!unusable) endpoints.emplace_back(ip, port);
        }
        if (endpoints.empty()) {
            // For example, a look-up that returned no usable address and no error text reports the
            // host-unreachable message.
            std::string why = found.error.empty() ? std::error_code(EHOSTUNREACH, std::system_category()).message() : found.error;
            return finish(PairingExchange::Failure{why});
        }
        connectTo(std::move(endpoints), 0);
    }

    // Tries the addresses in turn; the last one's error when none answers.
    void connectTo(std::vector<asio::ip::tcp::endpoint> endpoints, std::size_t next) {
        // next is always in range: connect() calls with a non-empty list, and each step on checks
        // next + 1 against the size.
        const auto endpoint = endpoints[next];
        // Opens the socket for this endpoint's protocol, IPv4 or IPv6; a failure moves on to the
        // next address, or fails with the last error.
        if (const auto error = openCloseOnExec(socket, endpoint.protocol())) {
            if (next + 1 < endpoints.size()) return connectTo(std::move(endpoints), next + 1);
            return fail(error);
        }
        auto self = shared_from_this();
        socket.async_connect(endpoint, [self, endpoints = std::move(endpoints), next](const std::error_code& error) mutable {
            if (self->finished) return;
            // operation_aborted comes from finish() closing the socket, so it never moves on to
            // another address.
            if (error && error != asio::error::operation_aborted && next + 1 < endpoints.size())
                return self->connectTo(std::move(endpoints), next + 1);
            if (error) return self->fail(error);
            self->write();
        });
    }

    void write() {
        auto self = shared_from_this();
        asio::async_write(socket, asio::buffer(text), [self](const std::error_code& error, std::size_t) {
            if (self->finished) return;
            if (error) return self->fail(error);
            self->read();
        });
    }

    void read() {
        auto self = shared_from_this();
        socket.async_read_some(asio::buffer(buffer), [self](const std::error_code& error, std::size_t count) {
            if (self->finished) return;
            // Bytes are appended before the error check, so data that arrives together with end of
            // stream is kept.
            self->received.append(self->buffer.data(), count);
            // The request asks for Connection: close, so end of stream marks the end of the
            // answer; the whole text, head included, goes back for Answer::parse.
            if (error == asio::error::eof) return self->finish(std::move(self->received));
            if (error) return self->fail(error);
            // The check comes after the append: an answer of exactly options.limit bytes passes,
            // and one byte more fails as tooLong once it has been read.
            if (self->received.size() > self->options.limit) {
                return self->finish(PairingExchange::Failure{PairingExchange::describe(PairingExchange::ExchangeFailure::tooLong)});
            }
            self->read();
        });
    }

    void fail(const std::error_code& error) {
        // Aborted operations come from the socket being closed or cancelled, so they are reported
        // as cancelled, not as an error text.
        if (error == asio::error::operation_aborted) {
            finish(PairingExchange::Failure{PairingExchange::describe(PairingExchange::ExchangeFailure::cancelled)});
        } else {
            finish(PairingExchange::Failure{error.message()});
        }
    }

    // The first of deadline, stop, error or end of stream wins; later calls return here, so the
    // promise is set only once.
    void finish(PairingExchange::Reply reply) {
        if (finished) return;
        finished = true;
        {
            std::lock_guard guard(handoff->lock);
            handoff->context = nullptr;
        }
        std::error_code ignored;
        // Cancelling the timer and closing the socket make pending handlers complete with errors,
        // which their finished checks then drop.
        deadline.cancel();
        socket.close(ignored);
        result.set_value(std::move(reply));
    }
};

}  // namespace

// Connection: close asks the server to end the stream after its answer, which read() relies on to
// know the answer is complete.
std::string PairingExchange::requestText(std::string_view path, std::string_view host) {
    std::string out = "GET ";
    out += path;
    out += " HTTP/1.1\r\nHost: ";
    out += host;
    out += "\r\nUser-Agent: Tessavane/1.0 (Linux)\r\nConnection: close\r\n\r\n";
    return out;
}

// AI_ADDRCONFIG limits results to address families configured on this machine; EAI_SYSTEM reports
// errno instead of the resolver text.
PairingLookUp PairingExchange::systemLookUp(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (status != 0) return {{}, status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status)};
    PairingLookUp found;
    for (addrinfo* item = list; item != nullptr; item = item->ai_next) {
        char text[NI_MAXHOST];
        // Each address is turned back into numeric text for connect(); entries that fail
        // conversion are skipped, so the list may end up empty.
        if (::getnameinfo(item->ai_addr, item->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            found.addresses.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return found;
}

PairingExchange::Reply PairingExchange::send(const std::string& host, std::uint16_t port, const std::string& path,
                                             const Options& options) {
    // Port 0 is refused before any queue, thread or socket is made.
    if (port == 0) return Failure{describe(ExchangeFailure::unusablePort)};
    SerialQueue queue{std::string(queueLabel)};
    std::future<Reply> reply;
    {
        // Held only by this block and by the handlers posted to the queue.
        auto request = std::make_shared<Request>(queue.context(), host, port, requestText(path, host), options);
        reply = request->result.get_future();
        if (options.stop) {
            std::weak_ptr<Request> weak = request;
            // The abort posts rather than calling finish() directly, so finish() runs on the queue
            // like every other handler; holding the queue by reference relies on unwatch() running
            // before the queue goes.
            const bool running = options.stop->watch([&queue, weak] {
                queue.post([weak] {
                    if (auto self = weak.lock()) self->finish(Failure{describe(ExchangeFailure::cancelled)});
                });
            });
            // The exchange was stopped already: begin() is never posted and the request is dropped
            // unstarted.
            if (!running) return Failure{describe(ExchangeFailure::cancelled)};
        }
        queue.post([request] { request->begin(); });
    }
    // Blocks until finish() sets the promise; the deadline timer bounds this wait.
    auto answer = reply.get();
    // Before the queue goes: a stop from now on has nothing to end.
    if (options.stop) options.stop->unwatch();
    return answer;
}

}  // namespace tessavane
