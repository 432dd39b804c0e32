/*
 * Plays the PC's end of the link on a loopback UDP socket, using the same key as the sender under
 * test. The constructor binds to a port the kernel picks. The single-datagram `receive` opens each
 * arrival as traffic sent toward the host and drops anything that fails to open. Each datagram
 * that does open records where it came from and its room and session. `send` needs those recorded
 * values, so it only works after something has been received. Typed `receive` and `drain` are
 * loops over the single-datagram `receive`, each bounded by one overall deadline.
 */
#include "fake_pc.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace tessavane::testing_support {

// The address is zeroed apart from family and host, so port 0 lets the kernel choose.
// `getsockname` then reads back the port it chose.
FakePC::FakePC(Bytes key) : key_(std::move(key)) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

FakePC::~FakePC() { ::close(socket_); }

// Gives up only at the deadline. Poll timeouts, empty reads and datagrams that fail to open all
// loop back to the deadline check.
std::optional<Wire::Opened> FakePC::receive(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is truncated to whole milliseconds. Under 1 ms left counts as 0 and
        // ends the wait.
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{socket_, POLLIN, 0};
        if (::poll(&fd, 1, int(left.count())) <= 0) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const auto n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) continue;
        auto opened = Wire::open(ByteView(buffer.data(), std::size_t(n)), key_, Wire::Direction::toHost);
        // A datagram that fails to open leaves `peer_`, `room_` and `session_` unchanged.
        if (!opened) continue;
        peer_ = from;
        room_ = opened->header.room;
        session_ = opened->header.session;
        return opened;
    }
}

// Datagrams of other types are consumed and thrown away, so a later call never sees them.
std::optional<Wire::Opened> FakePC::receive(Wire::PacketType type, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto opened = receive(left);
        if (!opened) return std::nullopt;
        if (opened->header.type == type) return opened;
    }
}

// Collects until the deadline, since `receive(left)` only gives nothing once the time is up. It
// returns an empty vector when nothing arrived.
std::vector<Wire::Opened> FakePC::drain(std::chrono::milliseconds wait) {
    std::vector<Wire::Opened> all;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return all;
        auto opened = receive(left);
        if (!opened) return all;
        all.push_back(std::move(*opened));
    }
}

void FakePC::send(Wire::PacketType type, ByteView payload) {
    if (!peer_) throw std::logic_error("nobody has sent anything yet");
    // `seq_` starts at 0 and goes up by one on each send, wrapping at the 32-bit limit.
    const Wire::Header header{type, Wire::Flags::none, room_, session_, seq_++};
    const auto datagram = Wire::seal(header, payload, key_, Wire::Direction::fromHost);
    if (!datagram) throw std::runtime_error("seal");
    ::sendto(socket_, datagram->data(), datagram->size(), 0, reinterpret_cast<const sockaddr*>(&*peer_), sizeof *peer_);
}

}  // namespace tessavane::testing_support
