/*
 * Provides a LinkConnection over a connected UDP socket on an asio context. start connects at once
 * for a numeric address and otherwise resolves the host and tries each result in turn, then
 * reports ready or failed through notify. A receive requested before the socket is connected is
 * kept until connected() arms it, and each handler gets one datagram. send may run off the context
 * thread: it writes to the raw descriptor under a shared lock, while cancel and fail clear that
 * descriptor under the exclusive lock. cancel closes the socket on the context and reports
 * cancelled.
 */
#include "core/link/udp_connection.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <array>
#include <asio/dispatch.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "common/close_on_exec.h"
#include "core/link/link_error.h"

namespace tessavane {

// Sets the same traffic-class byte for IPv6 or type-of-service byte for IPv4; a refused option is
// ignored and the socket works without it.
void markExpedited(int fd, bool v6) {
    const int tos = 0xB8;
    if (v6)
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    else
        (void)::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

namespace {

using asio::ip::udp;

// Errors the kernel reports on a connected UDP socket after ICMP news; the
// socket stays usable.
bool transient(const std::error_code& error) {
    switch (error.value()) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case EMSGSIZE:
        case ETIMEDOUT:
            // Counted as transient only when the code is an errno value, so another category that
            // shares a number is not taken for one.
            return isErrno(error);
        default:
            return false;
    }
}

// The resolver, socket, pending handler and state_ are touched only on the context; fd_ and
// resolved_ are shared with other threads under fdLock_.
class UdpConnection final : public LinkConnection, public std::enable_shared_from_this<UdpConnection> {
public:
    UdpConnection(asio::io_context& context, LinkEndpoint endpoint)
        : context_(context), endpoint_(std::move(endpoint)), socket_(context), resolver_(context) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }

    void start() override {
        // An address needs no lookup: connect at once, so datagrams sent right after start go out.
        std::error_code error;
        // A host that parses as an address connects synchronously here, so fd_ is set before start
        // returns; the result is still reported through the context.
        const auto address = asio::ip::make_address(endpoint_.host, error);
        if (!error) {
            const udp::endpoint remote(address, endpoint_.port);
            auto result = connect(remote);
            asio::post(context_, [self = shared_from_this(), result] { self->connected(result); });
            return;
        }
        // A host name needs an asynchronous lookup, so sends before it completes find no
        // descriptor.
        asio::dispatch(context_, [self = shared_from_this()] { self->resolve(); });
    }

    void receive(ReceiveHandler handler) override {
        asio::dispatch(context_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
            self->armReceive(std::move(handler));
        });
    }

    SendOutcome send(ByteView datagram) override {
        std::shared_lock guard(fdLock_);
        // Without a descriptor the default outcome is returned, which the sender treats as neither
        // sent nor failed.
        if (fd_ < 0) return {};
        // Non-blocking: a full socket buffer fails at once with its errno text instead of stalling
        // the caller; MSG_NOSIGNAL keeps a send error from raising a signal.
        if (::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
            return {false, linkErrorText(errno)};
        return {true, std::nullopt};
    }

    void cancel() override {
        // Only the first call acts; later ones return at once.
        if (cancelled_.exchange(true)) return;
        {
            std::unique_lock guard(fdLock_);
            // Cleared under the exclusive lock, so it waits for any send already using the
            // descriptor.
            fd_ = -1;  // no more sends; the socket itself is closed on its own thread
        }
        asio::post(context_, [self = shared_from_this()] {
            self->resolver_.cancel();
            std::error_code ignored;
            self->socket_.close(ignored);
            self->notify(State::cancelled, std::nullopt);
        });
    }

    std::optional<LinkEndpoint> resolvedEndpoint() const override {
        std::shared_lock guard(fdLock_);
        return resolved_;
    }

private:
    void notify(State state, const std::optional<std::string>& error) {
        state_ = state;
        if (stateHandler_) stateHandler_(state, error);
    }

    void resolve() {
        if (cancelled_) return;
        resolver_.async_resolve(endpoint_.host, std::to_string(endpoint_.port),
                                udp::resolver::numeric_service,
                                [self = shared_from_this()](const std::error_code& error, udp::resolver::results_type results) {
                                    self->resolved(error, results);
                                });
    }

    void resolved(const std::error_code& error, const udp::resolver::results_type& results) {
        if (cancelled_) return;
        // A lookup with no results is reported as an unavailable address.
        if (error || results.empty()) return fail(error ? linkErrorText(error) : linkErrorText(EADDRNOTAVAIL));
        std::error_code last;
        // Results are tried in order until one connects; if all fail, the last error is reported.
        for (const auto& entry : results) {
            last = connect(entry.endpoint());
            if (!last) break;
        }
        connected(last);
    }

    // Opens and connects the socket; the error when that fails.
    std::error_code connect(const udp::endpoint& remote) {
        std::error_code ec;
        // Opened close-on-exec so child processes do not inherit the socket.
        ec = openCloseOnExec(socket_, remote.protocol());
        if (ec) return ec;
        markExpedited(socket_.native_handle(), remote.protocol() == udp::v6());
        socket_.connect(remote, ec);
        if (ec) return ec;
        std::unique_lock guard(fdLock_);
        // A cancel that ran meanwhile has already cleared fd_, so the descriptor is not published
        // again.
        if (!cancelled_) {
            fd_ = socket_.native_handle();
            resolved_ = LinkEndpoint{remote.address().to_string(), remote.port()};
        }
        return ec;
    }

    // On the context: reports the outcome of connect() and starts a receive that waited for it.
    void connected(const std::error_code& error) {
        if (cancelled_) return;
        if (error) return fail(linkErrorText(error));
        notify(State::ready, std::nullopt);
        // A receive that waited for the connection is armed now.
        if (pending_) {
            auto handler = std::move(*pending_);
            pending_.reset();
            armReceive(std::move(handler));
        }
    }

    void fail(const std::string& error) {
        {
            std::unique_lock guard(fdLock_);
            fd_ = -1;
        }
        std::error_code ignored;
        socket_.close(ignored);
        auto pending = std::move(pending_);
        pending_.reset();
        notify(State::failed, error);
        // A parked receive handler is told of the failure so the caller's receive loop ends.
        if (pending) (*pending)({}, error);
    }

    void armReceive(ReceiveHandler handler) {
        if (cancelled_) return;
        // Until the socket is open and connected, the handler is parked, and only one can be
        // parked at a time.
        if (!socket_.is_open() || state_ == State::preparing) {
            pending_ = std::move(handler);
            return;
        }
        socket_.async_receive(asio::buffer(buffer_),
                              [self = shared_from_this(), handler = std::move(handler)](const std::error_code& error,
                                                                                        std::size_t size) mutable {
                                  self->received(error, size, std::move(handler));
                              });
    }

    void received(const std::error_code& error, std::size_t size, ReceiveHandler handler) {
        if (cancelled_ || error == asio::error::operation_aborted) return;
        if (!error) {
            // A datagram after a transient error shows the path works again.
            if (state_ == State::waiting) notify(State::ready, std::nullopt);
            // The view points into buffer_ and is only valid during the call.
            handler(ByteView(buffer_.data(), size), std::nullopt);
            return;
        }
        const auto text = linkErrorText(error);
        // ICMP-driven errors keep the socket: the state becomes waiting with the reason, and the
        // same handler is re-armed.
        if (transient(error)) {
            notify(State::waiting, text);
            armReceive(std::move(handler));
            return;
        }
        fail(text);
        // Any other error closes the socket and ends the caller's loop with the error text.
        handler({}, text);
    }

    asio::io_context& context_;
    LinkEndpoint endpoint_;
    udp::socket socket_;
    udp::resolver resolver_;
    StateHandler stateHandler_;
    std::optional<ReceiveHandler> pending_;
    State state_ = State::preparing;  // on the context's thread only
    std::atomic<bool> cancelled_{false};
    mutable std::shared_mutex fdLock_;
    int fd_ = -1;
    std::optional<LinkEndpoint> resolved_;
    // One buffer, big enough for any UDP datagram, shared by receives that never overlap because
    // each is armed after the previous one is handled.
    std::array<std::uint8_t, 65536> buffer_{};
};

}  // namespace

std::shared_ptr<LinkConnection> makeUdpConnection(asio::io_context& context, const LinkEndpoint& endpoint) {
    return std::make_shared<UdpConnection>(context, endpoint);
}

}  // namespace tessavane
