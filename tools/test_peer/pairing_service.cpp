/*
 * Serves the pairing link over minimal HTTP/1.1. Each accepted TCP connection is read up to the
 * blank line that ends the request headers, and the request text is recorded. A reply is chosen
 * from the path and mode, written, and the connection closed. Silent and flood connections are
 * kept open in held instead. All socket work runs on one SerialQueue, and start and stop wait on
 * it. overrideStatus and requests touch only mutex-guarded data, so tests may call them from any
 * thread.
 */
#include "pairing_service.h"

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <list>

#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "pairing/pairing.h"
#include "pairing/pairing_seal.h"

namespace tessavane::test_peer {

namespace {

// Reason phrase for the status line; unlisted codes get "Status".
std::string reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Every reply says Connection: close and gives the exact Content-Length of the body.
std::string response(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Gives the raw, not percent-decoded, value of the first query item named key, or "" when there is
// none. E.g. "/pair?code=AB-12&x=1" with key "code" gives "AB-12".
std::string queryValue(const std::string& path, const std::string& key) {
    auto q = path.find('?');
    if (q == std::string::npos) return {};
    std::string query = path.substr(q + 1);
    std::size_t at = 0;
    // Testing at <= size also checks an empty final item after a trailing "&".
    while (at <= query.size()) {
        auto amp = query.find('&', at);
        std::string item = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return {};
}

}  // namespace

// Handlers hold a plain pointer: the queue (and every pending handler) dies with Impl.
struct PairingService::Impl {
    // The acceptor is built on the queue's context, so its handlers run on the queue.
    explicit Impl(Settings s) : settings(std::move(s)), queue("tessavane.peer.pair"), acceptor(queue.context()) {}

    Settings settings;
    SerialQueue queue;
    asio::ip::tcp::acceptor acceptor;
    // Owning references; these sockets are freed only by stop or with Impl.
    std::list<std::shared_ptr<asio::ip::tcp::socket>> held;  // silent and flooding connections stay open
    // Weak references let stop close connections still being read or written, without keeping them
    // alive once their handlers finish.
    std::list<std::weak_ptr<asio::ip::tcp::socket>> accepted;
    mutable std::mutex lock;
    std::vector<std::string> received;
    std::map<std::string, int> overrides;

    // A fresh random salt and nonce for each answer, so two answers for the same code differ. If
    // sealing fails, the body is empty.
    std::string sealedLink() {
        auto sealed = PairingSeal::seal(settings.code, crypto::randomBytes(PairingSeal::saltBytes),
                                        crypto::randomBytes(PairingSeal::nonceBytes), settings.link);
        return sealed.value_or("");
    }

    // The answer to one request, or nothing when the connection should stay silent.
    std::optional<std::string> answer(const std::string& path) {
        {
            // Overrides win over every mode. The map is ordered, so among matching prefixes the
            // alphabetically first decides, e.g. "/pair" before "/pair?c".
            std::lock_guard guard(lock);
            for (const auto& [prefix, status] : overrides)
                if (path.starts_with(prefix)) return response(status, "no\n");
        }
        // The query must follow the path name at once; "/pair" alone is a 404.
        bool rendezvous = path.starts_with("/rendezvous?");
        bool pair = path.starts_with("/pair?");
        // Unknown paths get 404 in every mode, silent included.
        if (!rendezvous && !pair) return response(404, "unknown path\n");
        switch (settings.mode) {
            case Mode::silent: return std::nullopt;
            case Mode::flood: return response(200, std::string(70000, 'x'));
            case Mode::serverError: return response(500, "broken\n");
            case Mode::refuse: return response(rendezvous ? 404 : 403, "no\n");
            case Mode::clear: return response(200, settings.link);
            case Mode::answerAll: return response(200, sealedLink());
            case Mode::sealed: break;
        }
        // A rendezvous id must equal the one derived from the code exactly. A code is compared
        // after normalizing both sides.
        bool right = rendezvous ? queryValue(path, "id") == PairingSeal::rendezvousID(settings.code)
                                : Pairing::normalizedCode(queryValue(path, "code")) == Pairing::normalizedCode(settings.code);
        if (!right) return response(rendezvous ? 404 : 403, "no\n");
        return response(200, sealedLink());
    }

    void accept() {
        // Handlers capture a plain Impl pointer; the shared_ptr keeps each socket alive while its
        // operation is pending.
        Impl* self = this;
        auto socket = std::make_shared<asio::ip::tcp::socket>(queue.context());
        acceptor.async_accept(*socket, [self, socket](const std::error_code& error) {
            // No new accept is posted on error, so the accept loop ends once the acceptor closes.
            if (error) return;  // closed by stop()
            self->accepted.push_back(socket);
            self->serve(socket);
            // Posts the next accept, so connections are served one after another on the queue.
            self->accept();
        });
    }

    void serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
        Impl* self = this;
        // The 8192-byte limit makes longer request headers fail the read, and that connection is
        // dropped unanswered.
        auto buffer = std::make_shared<asio::streambuf>(8192);
        asio::async_read_until(*socket, *buffer, "\r\n\r\n", [self, socket, buffer](const std::error_code& error, std::size_t) {
            if (error) return;
            // Records everything buffered, which may include bytes past the blank line.
            std::string request(asio::buffers_begin(buffer->data()), asio::buffers_end(buffer->data()));
            {
                std::lock_guard guard(self->lock);
                self->received.push_back(request);
            }
            std::string line = request.substr(0, request.find("\r\n"));
            std::string path;
            // Only GET lines give a path. Any other method leaves it empty, which answer() treats
            // as an unknown path unless an override matches.
            if (line.starts_with("GET ")) path = line.substr(4, line.find(' ', 4) == std::string::npos ? std::string::npos : line.find(' ', 4) - 4);
            auto reply = self->answer(path);
            if (!reply) {
                self->held.push_back(socket);
                return;
            }
            // The reply lives in a shared_ptr until the write handler runs, because async_write
            // keeps only a view of it.
            auto text = std::make_shared<std::string>(std::move(*reply));
            bool keepOpen = self->settings.mode == Mode::flood;
            // Write errors are ignored: the socket is still closed, or held in flood mode.
            asio::async_write(*socket, asio::buffer(*text), [self, socket, text, keepOpen](const std::error_code&, std::size_t) {
                if (keepOpen) {
                    self->held.push_back(socket);
                    return;
                }
                std::error_code ignored;
                socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                socket->close(ignored);
            });
        });
    }
};

PairingService::PairingService(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

PairingService::~PairingService() { stop(); }

std::optional<std::uint16_t> PairingService::start(std::string* error) {
    std::optional<std::uint16_t> port;
    // Runs on the queue and waits; the port is read back so port 0 reports the one the system
    // chose.
    impl_->queue.sync([&] {
        std::error_code ec;
        auto address = asio::ip::make_address(impl_->settings.address, ec);
        asio::ip::tcp::endpoint endpoint(address, impl_->settings.port);
        if (!ec) impl_->acceptor.open(endpoint.protocol(), ec);
        // reuse_address lets the service bind a port that was just in use again.
        if (!ec) impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec) impl_->acceptor.bind(endpoint, ec);
        if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            if (error) *error = ec.message();
            std::error_code ignored;
            // The acceptor is closed on any failure, so a later start can open it afresh.
            impl_->acceptor.close(ignored);
            return;
        }
        port = impl_->acceptor.local_endpoint().port();
        impl_->accept();
    });
    return port;
}

void PairingService::stop() {
    impl_->queue.sync([&] {
        std::error_code ignored;
        // Closing the acceptor and the sockets aborts their pending operations, and those handlers
        // return on the error.
        impl_->acceptor.close(ignored);
        for (auto& weak : impl_->accepted)
            if (auto socket = weak.lock()) socket->close(ignored);
        impl_->accepted.clear();
        // Clearing held drops the last references to silent and flood connections.
        impl_->held.clear();
    });
}

void PairingService::overrideStatus(const std::string& prefix, int status) {
    std::lock_guard guard(impl_->lock);
    impl_->overrides[prefix] = status;
}

std::vector<std::string> PairingService::requests() const {
    std::lock_guard guard(impl_->lock);
    return impl_->received;
}

}  // namespace tessavane::test_peer
