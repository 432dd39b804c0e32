#pragma once

// One datagram path of the link, as the sender needs it: start, send one
// datagram, receive one at a time, hear of its state, cancel.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "core/link/link_endpoint.h"

namespace asio {
class io_context;
}

namespace tessavane {

class LinkConnection {
public:
    enum class State {
        preparing,
        ready,
        waiting,  // usable, but the last attempt met an error (the peer refused, no route)
        failed,   // unusable; the owner builds a new one
        cancelled,
    };

    // Both handlers run on the io_context the connection was made for.
    using StateHandler = std::function<void(State, const std::optional<std::string>& error)>;
    // One datagram, or an error after which no more arrive on this connection.
    using ReceiveHandler = std::function<void(ByteView datagram, const std::optional<std::string>& error)>;

    virtual ~LinkConnection() = default;

    virtual void setStateHandler(StateHandler handler) = 0;  // before start()
    virtual void start() = 0;
    // Asks for the next datagram; call again from the handler for the one after.
    virtual void receive(ReceiveHandler handler) = 0;
    struct SendOutcome {
        bool sent = false;
        std::optional<std::string> error;  // the system's complaint, when it had one
    };
    // Sends one datagram at once from any thread. Before the connection is
    // ready or after it is cancelled the datagram is dropped without an error.
    virtual SendOutcome send(ByteView datagram) = 0;
    // From any thread; nothing is delivered afterwards.
    virtual void cancel() = 0;
    // The address the target's name resolved to, once known.
    virtual std::optional<LinkEndpoint> resolvedEndpoint() const = 0;
};

using ConnectionFactory =
    std::function<std::shared_ptr<LinkConnection>(asio::io_context& context, const LinkEndpoint& endpoint)>;

}  // namespace tessavane
