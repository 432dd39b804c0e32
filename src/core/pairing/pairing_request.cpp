#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <future>
#include <memory>

#include "core/pairing/pairing_exchange.h"
#include "dispatch/serial_queue.h"

namespace tessavane {

namespace {

// One request's connection, deadline and reads; every handler runs on the request's
// own queue, so `finished` is the once-only guard.
struct Request : std::enable_shared_from_this<Request> {
    Request(asio::io_context& context, std::string host, std::uint16_t port, std::string text,
            PairingExchange::Options options)
        : resolver(context), socket(context), deadline(context), host(std::move(host)), port(port),
          text(std::move(text)), options(options) {}

    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    std::string host;
    std::uint16_t port;
    std::string text;
    PairingExchange::Options options;
    std::array<char, 16384> buffer{};
    std::string received;
    bool finished = false;
    std::promise<PairingExchange::Reply> result;

    void begin() {
        auto self = shared_from_this();
        deadline.expires_after(options.deadline);
        deadline.async_wait([self](const std::error_code& error) {
            if (!error) self->finish(PairingExchange::Failure{PairingExchange::describe(PairingExchange::ExchangeFailure::timedOut)});
        });
        // An address typed with brackets is still the address.
        std::string name = host;
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        resolver.async_resolve(name, std::to_string(port), asio::ip::resolver_base::numeric_service,
                               [self](const std::error_code& error, asio::ip::tcp::resolver::results_type endpoints) {
                                   if (self->finished) return;
                                   if (error) return self->fail(error);
                                   asio::async_connect(self->socket, endpoints,
                                                       [self](const std::error_code& error, const asio::ip::tcp::endpoint&) {
                                                           if (self->finished) return;
                                                           if (error) return self->fail(error);
                                                           self->write();
                                                       });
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
            self->received.append(self->buffer.data(), count);
            if (error == asio::error::eof) return self->finish(std::move(self->received));
            if (error) return self->fail(error);
            if (self->received.size() > self->options.limit) {
                return self->finish(PairingExchange::Failure{PairingExchange::describe(PairingExchange::ExchangeFailure::tooLong)});
            }
            self->read();
        });
    }

    void fail(const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            finish(PairingExchange::Failure{PairingExchange::describe(PairingExchange::ExchangeFailure::cancelled)});
        } else {
            finish(PairingExchange::Failure{error.message()});
        }
    }

    void finish(PairingExchange::Reply reply) {
        if (finished) return;
        finished = true;
        std::error_code ignored;
        deadline.cancel();
        resolver.cancel();
        socket.close(ignored);
        result.set_value(std::move(reply));
    }
};

}  // namespace

std::string PairingExchange::requestText(std::string_view path, std::string_view host) {
    std::string out = "GET ";
    out += path;
    out += " HTTP/1.1\r\nHost: ";
    out += host;
    out += "\r\nUser-Agent: Tessavane/1.0 (Linux)\r\nConnection: close\r\n\r\n";
    return out;
}

PairingExchange::Reply PairingExchange::send(const std::string& host, std::uint16_t port, const std::string& path,
                                             const Options& options) {
    if (port == 0) return Failure{describe(ExchangeFailure::unusablePort)};
    SerialQueue queue{std::string(queueLabel)};
    std::future<Reply> reply;
    {
        auto request = std::make_shared<Request>(queue.context(), host, port, requestText(path, host), options);
        reply = request->result.get_future();
        queue.post([request] { request->begin(); });
    }
    return reply.get();
}

}  // namespace tessavane
