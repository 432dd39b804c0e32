/*
 * A UDP relay that learns, for each room id in a datagram's clear header, the computer's and the
 * PC's endpoint, and forwards each datagram to the opposite end without opening it. Socket work
 * runs on one serial queue. start opens the socket and begins a receive loop that re-arms itself;
 * when announcing is on, a timer also sends each computer a `peer` datagram naming its PC's
 * endpoint. The room map and forward count are guarded by a mutex, so forwarded and pcEnd can read
 * them from other threads. Asynchronous handlers hold a shared pointer to Impl, which keeps it
 * alive while they are pending.
 */
#include "relay.h"

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <map>
#include <mutex>

#include "core/wire/header.h"
#include "core/wire/link_payloads.h"
#include "bound_socket.h"
#include "dispatch/serial_queue.h"

namespace tessavane::test_peer {

using asio::ip::udp;

namespace {

// Which end a datagram comes from, told by the clear type: the computer sends
// these, the PC the replies; bulk types travel both ways.
enum class Side { computer, pc, either };

// Types not listed here, such as bulk types, count as either; the room's stored endpoints then
// decide which end sent them.
Side sideOf(Wire::PacketType type) {
    switch (type) {
        case Wire::PacketType::audio:
        case Wire::PacketType::hello:
        case Wire::PacketType::deviceAttach:
        case Wire::PacketType::deviceDetach:
        case Wire::PacketType::deviceInput:
            return Side::computer;
        case Wire::PacketType::pong:
        case Wire::PacketType::deviceOutput:
        case Wire::PacketType::deviceAck:
        case Wire::PacketType::haptic:
            return Side::pc;
        default:
            return Side::either;
    }
}

// Gives the host-and-port form used for `peer` payloads and pcEnd.
LinkEndpoint endpointOf(const udp::endpoint& e) { return {e.address().to_string(), e.port()}; }

}  // namespace

struct Relay::Impl : std::enable_shared_from_this<Relay::Impl> {
    struct Room {
        std::optional<udp::endpoint> computer;
        std::optional<udp::endpoint> pc;
    };

    Settings settings;
    SerialQueue queue{"tessavane.relay"};
    udp::socket socket{queue.context()};
    asio::steady_timer announceTimer{queue.context()};
    // 65536 bytes is more than any UDP payload, so no receive is truncated.
    std::array<std::uint8_t, 65536> buffer{};
    // Filled by each receive; handle reads it before the next receive is armed, because
    // receiveNext is called only after handle returns.
    udp::endpoint source;
    std::uint32_t seq = 0;

    mutable std::mutex lock;
    std::map<std::uint64_t, Room> rooms;
    std::uint64_t forwarded = 0;

    explicit Impl(Settings s) : settings(std::move(s)) {}

    void receiveNext() {
        socket.async_receive_from(asio::buffer(buffer), source,
                                  [self = shared_from_this()](const std::error_code& error, std::size_t size) {
                                      // Ends the loop once stop has cancelled or closed the
                                      // socket; any other error only skips that datagram, and
                                      // receiving continues.
                                      if (error == asio::error::operation_aborted || !self->socket.is_open()) return;
                                      if (!error) self->handle(ByteView(self->buffer.data(), size));
                                      self->receiveNext();
                                  });
    }

    void handle(ByteView datagram) {
        const auto header = Wire::Header::decode(datagram);
        // `peer` datagrams come only from the relay, so one arriving here is dropped rather than
        // forwarded.
        if (!header || header->type == Wire::PacketType::peer) return;
        std::optional<udp::endpoint> to;
        bool paired = false;
        {
            std::lock_guard guard(lock);
            // operator[] creates a room for any new id, so every decodable datagram adds an entry
            // that announceAll then visits.
            auto& room = rooms[header->room];
            const auto side = sideOf(header->type);
            // An either-type datagram from an address that matches neither stored end counts as
            // neither, so it updates nothing and is not forwarded.
            const bool fromComputer = side == Side::computer || (side == Side::either && source == room.computer);
            const bool fromPc = side == Side::pc || (side == Side::either && source == room.pc);
            if (fromComputer) {
                // True when the other end is known and this end is new or has moved, so the PC's
                // endpoint is announced at once rather than on the next tick.
                paired = room.pc && room.computer != source;
                room.computer = source;
                to = room.pc;
            } else if (fromPc) {
                paired = room.computer && room.pc != source;
                room.pc = source;
                to = room.computer;
            }
            // The PC's registration is an empty pong: it need not reach the computer.
            if (header->type == Wire::PacketType::pong && datagram.size() <= Wire::kSealedOverhead) to.reset();
            if (to) ++forwarded;
        }
        std::error_code ignored;
        // Send errors are ignored; UDP loss is tolerated.
        if (to) socket.send_to(asio::buffer(datagram.data(), datagram.size()), *to, 0, ignored);
        if (paired && settings.announce) announceRoom(header->room);
    }

    void sendPeer(std::uint64_t roomId, const udp::endpoint& computer, const LinkEndpoint& candidate) {
        const auto payload = Wire::peerPayload(candidate.host, candidate.port);
        if (!payload) return;
        const Wire::Header header{Wire::PacketType::peer, Wire::Flags::none, roomId, 0, seq++};
        const auto bytes = header.encoded();
        Bytes datagram(bytes.begin(), bytes.end());
        append(datagram, *payload);
        std::error_code ignored;
        socket.send_to(asio::buffer(datagram), computer, 0, ignored);
    }

    void announceRoom(std::uint64_t roomId) {
        std::optional<udp::endpoint> computer, pc;
        {
            std::lock_guard guard(lock);
            const auto& room = rooms[roomId];
            computer = room.computer;
            pc = room.pc;
        }
        // Needs both ends; a room with only one known end gets no announcement.
        if (computer && pc) sendPeer(roomId, *computer, endpointOf(*pc));
    }

    void announceAll() {
        if (!socket.is_open()) return;
        std::vector<std::uint64_t> ids;
        {
            std::lock_guard guard(lock);
            for (const auto& [id, room] : rooms) ids.push_back(id);
        }
        for (auto id : ids) announceRoom(id);
        // Cancelling this timer in stop makes the wait fail, which ends the periodic announcing.
        announceTimer.expires_after(settings.announceEvery);
        announceTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) self->announceAll();
        });
    }
};

Relay::Relay(Settings settings) : impl_(std::make_shared<Impl>(std::move(settings))) {}

Relay::~Relay() {
    stop();
    impl_->queue.sync([] {});
}

std::optional<std::uint16_t> Relay::start(std::string* error) {
    std::optional<std::uint16_t> port;
    impl_->queue.sync([&] {
        std::error_code ec = test_peer::openBound(impl_->socket, impl_->settings.address, impl_->settings.port);
        if (ec) {
            if (error) *error = ec.message();
            return;
        }
        port = impl_->socket.local_endpoint().port();
        impl_->receiveNext();
        // announceAll announces at once and then arms the timer.
        if (impl_->settings.announce) impl_->announceAll();
    });
    return port;
}

void Relay::stop() {
    impl_->queue.sync([&] {
        std::error_code ignored;
        impl_->announceTimer.cancel();
        // Closing makes the pending receive complete, and the handler's open-socket check then
        // ends the loop.
        impl_->socket.close(ignored);
    });
}

std::uint64_t Relay::forwarded() const {
    std::lock_guard guard(impl_->lock);
    return impl_->forwarded;
}

// Unlike handle, this lookup does not create a room; it returns nothing until the PC's end has
// sent something.
std::optional<LinkEndpoint> Relay::pcEnd(std::uint64_t room) const {
    std::lock_guard guard(impl_->lock);
    const auto found = impl_->rooms.find(room);
    if (found == impl_->rooms.end() || !found->second.pc) return std::nullopt;
    return endpointOf(*found->second.pc);
}

// The candidate may be any address, so a test can point the computer at a wrong or alternative
// endpoint; nothing is sent while the computer's end is unknown.
void Relay::announce(std::uint64_t room, const LinkEndpoint& candidate) {
    impl_->queue.sync([&] {
        std::optional<udp::endpoint> computer;
        {
            std::lock_guard guard(impl_->lock);
            const auto found = impl_->rooms.find(room);
            if (found != impl_->rooms.end()) computer = found->second.computer;
        }
        if (computer) impl_->sendPeer(room, *computer, candidate);
    });
}

}  // namespace tessavane::test_peer
