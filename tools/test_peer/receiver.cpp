/*
 * Plays the PC end of the link on one UDP socket. start binds, may resolve a relay, and starts an
 * endless receive loop; with a relay it also re-registers on a timer. All socket work runs on one
 * SerialQueue. Each datagram is opened with the shared key and counted per sending session. It is
 * then answered (a pong to a hello, an ack and optional output to a device attach), logged, and
 * passed to the onOpened handler. One mutex guards everything the test-facing getters and setters
 * touch. Every sealed datagram takes its number from one shared counter.
 */
#include "receiver.h"

#include <array>
#include <cstdio>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <random>

#include "core/wire/device_channel.h"
#include "core/wire/haptics.h"
#include "core/wire/link_payloads.h"
#include "core/wire/room.h"
#include "device_log.h"
#include "bound_socket.h"
#include "dispatch/serial_queue.h"

namespace tessavane::test_peer {

using asio::ip::udp;

namespace {
LinkEndpoint endpointOf(const udp::endpoint& e) { return {e.address().to_string(), e.port()}; }

// Each run is a new session, as a restarted PC is: the link refuses what it already took from a session.
std::uint32_t newSession() {
    // The distribution starts at 1, so a session is never 0.
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> pick(1, 0xFFFFFFFF);
    return pick(random);
}
}  // namespace

struct Receiver::Impl : std::enable_shared_from_this<Receiver::Impl> {
    Settings settings;
    // Derived once from the key in the constructor; datagrams for any other room are rejected.
    std::uint64_t room;
    std::uint32_t session = newSession();
    SerialQueue queue{"tessavane.peer"};
    udp::socket socket{queue.context()};
    asio::steady_timer registerTimer{queue.context()};
    // 65536 bytes holds any UDP datagram; one buffer is enough because only one receive is pending
    // at a time.
    std::array<std::uint8_t, 65536> buffer{};
    // Written by each receive and read by handle before the next receive is posted.
    udp::endpoint source;
    std::optional<udp::endpoint> relayEndpoint;

    mutable std::mutex lock;
    // Next outgoing sequence number, shared by every send, relay registration included.
    std::uint32_t seq = 0;
    std::vector<Seen> seen;
    std::uint64_t rejected = 0;
    // Session of the last opened datagram; a change resets received and highestSeq.
    std::optional<std::uint32_t> linkSession;
    std::uint64_t received = 0;
    std::uint64_t audioReceived = 0;
    std::uint32_t highestSeq = 0;
    std::optional<udp::endpoint> lastSource;
    bool deaf = false;
    bool answersHellos = true;
    // Devices whose attaches get no ack; empty means every device is acknowledged.
    std::set<std::uint8_t> unacknowledgedDevices;
    // Devices already sent the outputOnAttach report since their last detach.
    std::set<std::uint8_t> greetedDevices;
    OpenedHandler onOpened;

    explicit Impl(Settings s) : settings(std::move(s)), room(Wire::roomID(settings.key)) {}

    // Loss is highestSeq + 1 minus received, floored at 0; e.g. 8 received with highestSeq 9 gives
    // 2. Duplicates can push received past expected, which gives 0.
    std::uint64_t lostLocked() const {
        if (received == 0) return 0;
        const std::uint64_t expected = std::uint64_t(highestSeq) + 1;
        return expected > received ? expected - received : 0;
    }

    // The number is taken under the lock, so concurrent senders get distinct numbers. A failed
    // seal gives an empty Bytes, and its number is still used up.
    Bytes sealDatagram(Wire::PacketType type, ByteView payload, std::uint64_t inRoom, Wire::Direction direction) {
        std::uint32_t number;
        {
            std::lock_guard guard(lock);
            number = seq++;
        }
        return Wire::seal({type, Wire::Flags::none, inRoom, session, number}, payload, settings.key, direction)
            .value_or(Bytes{});
    }

    // Sends at once on the calling thread and drops errors; callers run it on the queue.
    void sendTo(const udp::endpoint& to, ByteView datagram) {
        std::error_code ignored;
        socket.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ignored);
    }

    // shared_from_this keeps Impl alive while a receive is pending, which needs Impl to be owned
    // by a shared_ptr, as the Receiver constructor makes it.
    void receiveNext() {
        socket.async_receive_from(asio::buffer(buffer), source,
                                  [self = shared_from_this()](const std::error_code& error, std::size_t size) {
                                      // An aborted or closed receive ends the loop without posting
                                      // another; any other error skips that datagram and keeps
                                      // listening.
                                      if (error == asio::error::operation_aborted || !self->socket.is_open()) return;
                                      if (!error) self->handle(ByteView(self->buffer.data(), size));
                                      self->receiveNext();
                                  });
    }

    void handle(ByteView datagram) {
        {
            std::lock_guard guard(lock);
            // With deaf set and a relay known, only the relay's datagrams are handled; without a
            // relay the flag has no effect.
            if (deaf && relayEndpoint && source != *relayEndpoint) return;
        }
        auto opened = Wire::open(datagram, settings.key, Wire::Direction::toHost);
        // Datagrams that fail to open or name another room only raise rejected; received and
        // lastSource stay as they were.
        if (!opened || opened->header.room != room) {
            std::lock_guard guard(lock);
            ++rejected;
            return;
        }
        const auto& header = opened->header;
        {
            std::lock_guard guard(lock);
            // A new sender session restarts the counts, so loss is measured per session; e.g.
            // after the sender restarts.
            if (linkSession != header.session) {
                linkSession = header.session;
                received = 0;
                highestSeq = 0;
            }
            ++received;
            if (header.type == Wire::PacketType::audio) ++audioReceived;
            highestSeq = std::max(highestSeq, header.seq);
            if (settings.keepSeen) seen.push_back({header, endpointOf(source), opened->payload});
            lastSource = source;
        }
        switch (header.type) {
            case Wire::PacketType::hello:
                // A hello starts with an 8-byte little-endian millisecond value, echoed back plus
                // pongEchoOffsetMs; shorter hellos get no pong.
                if (opened->payload.size() >= 8) {
                    Wire::Pong pong;
                    pong.echoedMillis =
                        readLE<std::uint64_t>(opened->payload, 0) + std::uint64_t(settings.pongEchoOffsetMs);
                    {
                        std::lock_guard guard(lock);
                        // This break leaves only the switch, so logging and the handler still run
                        // for the hello.
                        if (!answersHellos) break;
                        // The pong's counts already include this hello.
                        pong.received = received;
                        pong.lost = lostLocked();
                    }
                    sendTo(source, sealDatagram(Wire::PacketType::pong, Wire::pongPayload(pong), room,
                                                Wire::Direction::fromHost));
                }
                break;
            case Wire::PacketType::deviceAttach:
                // The ack's payload is the device byte alone.
                if (!opened->payload.empty() && acknowledges(opened->payload[0])) {
                    sendTo(source, sealDatagram(Wire::PacketType::deviceAck, Bytes{opened->payload[0]}, room,
                                                Wire::Direction::fromHost));
                    // The output report goes once per device until its detach, even when its
                    // attach is repeated.
                    if (settings.outputOnAttach && firstGreeting(opened->payload[0]))
                        sendTo(source, sealDatagram(Wire::PacketType::deviceOutput,
                                                    Wire::DeviceChannel::outputPayload(opened->payload[0],
                                                                                       *settings.outputOnAttach),
                                                    room, Wire::Direction::fromHost));
                }
                break;
            case Wire::PacketType::deviceDetach:
                if (!opened->payload.empty()) {
                    std::lock_guard guard(lock);
                    // Forgetting the device lets its next attach be greeted again.
                    greetedDevices.erase(opened->payload[0]);
                }
                break;
            default:
                break;
        }
        if (settings.logDevices) printDeviceDatagram(header.type, opened->payload);
        if (settings.logHellos && header.type == Wire::PacketType::hello) {
            const bool muted = (std::uint16_t(header.flags) & std::uint16_t(Wire::Flags::muted)) != 0;
            std::uint64_t audio;
            {
                std::lock_guard guard(lock);
                audio = audioReceived;
            }
            std::printf("hello muted=%s audio=%llu\n", muted ? "yes" : "no", (unsigned long long)audio);
        }
        // The handler is copied under the lock and called outside it, so it may call the
        // Receiver's setters without deadlock.
        OpenedHandler handler;
        {
            std::lock_guard guard(lock);
            handler = onOpened;
        }
        if (handler) handler(header, opened->payload);
    }

    bool acknowledges(std::uint8_t device) const {
        std::lock_guard guard(lock);
        return !unacknowledgedDevices.contains(device);
    }

    // True the first time after an attach; repeated attaches are not greeted again.
    bool firstGreeting(std::uint8_t device) {
        std::lock_guard guard(lock);
        return greetedDevices.insert(device).second;
    }

    // Re-arms itself every registerEvery until stop cancels the timer or closes the socket.
    void registerWithRelay() {
        if (!relayEndpoint || !socket.is_open()) return;
        // An empty pong: the relay learns where the PC is, the Mac ignores pongs this short.
        sendTo(*relayEndpoint, sealDatagram(Wire::PacketType::pong, {}, room, Wire::Direction::fromHost));
        registerTimer.expires_after(settings.registerEvery);
        registerTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) self->registerWithRelay();
        });
    }

    // An explicit host must be a numeric address, since no name lookup happens here. Without one
    // the reply goes to the last source heard; nothing is sent if none was heard.
    std::optional<udp::endpoint> destination(const std::optional<LinkEndpoint>& to) const {
        if (to) {
            std::error_code error;
            const auto address = asio::ip::make_address(to->host, error);
            if (error) return std::nullopt;
            return udp::endpoint(address, to->port);
        }
        std::lock_guard guard(lock);
        return lastSource;
    }
};

Receiver::Receiver(Settings settings) : impl_(std::make_shared<Impl>(std::move(settings))) {}

// stop closes the socket, which aborts the pending receive.
Receiver::~Receiver() {
    stop();
    // Let the aborted reads finish on the queue so the last reference is dropped here, not there.
    impl_->queue.sync([] {});
}

std::optional<std::uint16_t> Receiver::start(std::string* error) {
    std::optional<std::uint16_t> port;
    // Binding and relay lookup run on the queue; start waits for them.
    impl_->queue.sync([&] {
        std::error_code ec = test_peer::openBound(impl_->socket, impl_->settings.address, impl_->settings.port);
        if (!ec && impl_->settings.relay) {
            udp::resolver resolver(impl_->queue.context());
            const auto results = resolver.resolve(impl_->settings.relay->host,
                                                  std::to_string(impl_->settings.relay->port), ec);
            // The relay's name is resolved once, blocking, and its first result is used.
            if (!ec && !results.empty()) impl_->relayEndpoint = results.begin()->endpoint();
        }
        if (ec) {
            if (error) *error = ec.message();
            std::error_code ignored;
            impl_->socket.close(ignored);  // also when the relay's name did not resolve
            return;
        }
        port = impl_->socket.local_endpoint().port();
        // The receive loop starts before the first registration, so an answer routed back by the
        // relay is not missed.
        impl_->receiveNext();
        impl_->registerWithRelay();
    });
    return port;
}

void Receiver::stop() {
    impl_->queue.sync([&] {
        std::error_code ignored;
        // Cancelling makes the pending timer wait finish with an error, which ends the
        // registration loop.
        impl_->registerTimer.cancel();
        impl_->socket.close(ignored);
    });
}

std::uint64_t Receiver::room() const { return impl_->room; }

std::vector<Receiver::Seen> Receiver::seen() const {
    std::lock_guard guard(impl_->lock);
    return impl_->seen;
}

std::uint64_t Receiver::rejected() const {
    std::lock_guard guard(impl_->lock);
    return impl_->rejected;
}

std::uint64_t Receiver::received() const {
    std::lock_guard guard(impl_->lock);
    return impl_->received;
}

std::uint64_t Receiver::lost() const {
    std::lock_guard guard(impl_->lock);
    return impl_->lostLocked();
}

std::optional<LinkEndpoint> Receiver::lastSource() const {
    std::lock_guard guard(impl_->lock);
    if (!impl_->lastSource) return std::nullopt;
    return endpointOf(*impl_->lastSource);
}

void Receiver::setOnOpened(OpenedHandler handler) {
    std::lock_guard guard(impl_->lock);
    impl_->onOpened = std::move(handler);
}

void Receiver::setDeafToAllButRelay(bool deaf) {
    std::lock_guard guard(impl_->lock);
    impl_->deaf = deaf;
}

void Receiver::setAnswersHellos(bool answers) {
    std::lock_guard guard(impl_->lock);
    impl_->answersHellos = answers;
}

void Receiver::setAcknowledgesDevice(std::uint8_t device, bool acknowledges) {
    std::lock_guard guard(impl_->lock);
    if (acknowledges) impl_->unacknowledgedDevices.erase(device);
    else impl_->unacknowledgedDevices.insert(device);
}

void Receiver::sendDeviceOutput(std::uint8_t device, ByteView report) {
    sendSealed(Wire::PacketType::deviceOutput, Wire::DeviceChannel::outputPayload(device, report));
}

void Receiver::sendHaptic(std::uint8_t device, std::uint8_t channels, std::uint32_t index,
                          std::span<const std::int16_t> samples) {
    sendSealed(Wire::PacketType::haptic, Wire::Haptics::encode(device, channels, index, samples));
}

void Receiver::sendSealed(Wire::PacketType type, ByteView payload, std::optional<LinkEndpoint> to) {
    // Sealed in the receiver's own room, in the direction away from the host.
    sendRaw(seal(type, payload, impl_->room, Wire::Direction::fromHost), std::move(to));
}

void Receiver::sendRaw(ByteView datagram, std::optional<LinkEndpoint> to) {
    // The destination is worked out on the calling thread; the send then runs on the queue while
    // this call waits.
    const auto destination = impl_->destination(to);
    if (!destination) return;
    Bytes copy(datagram.begin(), datagram.end());
    impl_->queue.sync([&] { impl_->sendTo(*destination, copy); });
}

Bytes Receiver::seal(Wire::PacketType type, ByteView payload, std::uint64_t room, Wire::Direction direction) {
    return impl_->sealDatagram(type, payload, room, direction);
}

}  // namespace tessavane::test_peer
