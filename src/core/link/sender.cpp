/*
 * Keeps one sealed UDP link to the PC, either directly or through a relay, and carries every
 * outgoing message type over it while decoding what comes back. Every send takes a fresh session
 * and sequence nonce, seals the payload under the key, and goes out on the direct link when that
 * link is live, otherwise on the main connection. Failed main connections are rebuilt on the
 * sender's queue with a doubling delay. Incoming datagrams either announce a direct candidate in
 * clear or open under the key, pass the replay window, and go to the pong handling or to the
 * registered callbacks. All mutable state sits under lock_, and callbacks and connection calls run
 * outside it.
 */
#include "core/link/sender.h"

#include <asio/steady_timer.hpp>
#include <cstdio>
#include <limits>

#include "core/config/config.h"
#include "core/link/session_counter.h"
#include "core/link/udp_connection.h"
#include "core/wire/link_payloads.h"
#include "core/wire/room.h"
#include "dispatch/serial_queue.h"
#include "text/l.h"

namespace tessavane {
namespace {

// Fills each hook the caller left empty; print is filled before takeSession because the default
// takeSession captures print by value, so session counter warnings go to the same printer.
Sender::Options withDefaults(Sender::Options options) {
    if (!options.makeConnection) options.makeConnection = makeUdpConnection;
    if (!options.schedule) options.schedule = timerScheduler();
    if (!options.clockMillis) {
        // Wall-clock milliseconds since the epoch; the hello carries this value and the pong
        // echoes it back, so both ends of the round trip use the same clock.
        options.clockMillis = [] {
            const auto since = std::chrono::system_clock::now().time_since_epoch();
            return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
        };
    }
    if (!options.print) {
        options.print = [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    }
    if (!options.takeSession) {
        options.takeSession = [print = options.print](ByteView key) {
            return nextSession(key, config_paths::stateFolder(), print);
        };
    }
    return options;
}

}  // namespace

// The timer is captured in its own completion handler, which keeps it alive until it fires; an
// error such as cancellation skips the work.
Scheduler timerScheduler() {
    return [](asio::io_context& context, std::chrono::milliseconds wait, std::function<void()> work) {
        auto timer = std::make_shared<asio::steady_timer>(context, wait);
        timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
            if (!error) work();
        });
    };
}

// Plain new because the constructor is private; the Sender must be owned by a shared_ptr since
// start, rebuilds and receive loops take weak_from_this.
std::shared_ptr<Sender> Sender::create(LinkEndpoint target, ByteView key, std::string nodeName, Options options) {
    return std::shared_ptr<Sender>(new Sender(std::move(target), key, std::move(nodeName), std::move(options)));
}

// Members initialise in declaration order, and options_ is declared before retryDelay_, session_
// and seq_, which read it; session_ is taken here, so construction may wait on the session counter
// file.
Sender::Sender(LinkEndpoint target, ByteView key, std::string nodeName, Options options)
    : queue_(std::make_shared<SerialQueue>("tessavane.sender")),
      target_(std::move(target)),
      key_(key.begin(), key.end()),
      room_(Wire::roomID(key)),
      options_(withDefaults(std::move(options))),
      nodeName_(std::move(nodeName)),
      retryDelay_(options_.firstRetryDelay),
      session_(options_.takeSession(key)),
      seq_(options_.firstSequence) {
    // Created but not started: start() installs the state handler and arms the receive.
    connection_ = options_.makeConnection(queue_->context(), target_);
}

// Connections are moved out under the lock and cancelled after releasing it, so cancel never runs
// while lock_ is held.
Sender::~Sender() {
    std::shared_ptr<LinkConnection> main, direct;
    {
        std::lock_guard guard(lock_);
        main = std::move(connection_);
        direct = std::move(directLink_);
    }
    if (direct) direct->cancel();
    if (main) main->cancel();
}

// Does nothing after stop(). The handler holds a weak pointer because the connection is owned by
// this sender, and it passes the raw pointer so onMainState can ignore a connection that has since
// been replaced.
void Sender::start() {
    std::shared_ptr<LinkConnection> main;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        main = connection_;
    }
    std::weak_ptr<Sender> weak = weak_from_this();
    const LinkConnection* raw = main.get();
    main->setStateHandler([weak, raw](LinkConnection::State state, const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->onMainState(raw, state, error);
    });
    main->start();
    // The receive is armed right after start; a connection that is not ready yet keeps the handler
    // until it is.
    startReceiveLoop(main, false);
}

// stopped_ blocks later starts, rebuilds and direct candidates. The main connection is copied
// rather than moved, so send and namesTarget still see it, while the direct link is dropped.
void Sender::stop() {
    std::shared_ptr<LinkConnection> main, direct;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        direct = std::move(directLink_);
        main = connection_;
    }
    if (direct) direct->cancel();
    if (main) main->cancel();
}

// MARK: sending

std::uint32_t Sender::session() const {
    // Read under the lock because takeNonce replaces session_ from other threads.
    std::lock_guard guard(lock_);
    return session_;
}

// The nonce is session, sequence and direction: a sequence that wrapped inside
// one session would seal a second datagram under a nonce already used. Before
// that, the link moves to a new session from the key's counter, which the PC
// takes as it takes a restarted link.
std::optional<std::pair<std::uint32_t, std::uint32_t>> Sender::takeNonce() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint32_t spent = 0;
        {
            std::lock_guard guard(lock_);
            if (!sequenceSpent_) {
                const auto nonce = std::make_pair(session_, seq_);
                // Example: with seq_ at 4294967295 this call still returns (session, 4294967295)
                // and marks the session spent, so the next call moves to a fresh session starting
                // at sequence 0 instead of wrapping.
                if (seq_ == std::numeric_limits<std::uint32_t>::max())
                    sequenceSpent_ = true;
                else
                    ++seq_;
                return nonce;
            }
            spent = session_;
        }
        // Taking a session may wait on the disk: not under the lock every send takes.
        std::lock_guard change(sessionChange_);
        {
            std::lock_guard guard(lock_);
            if (!sequenceSpent_) continue;  // another thread took one meanwhile
        }
        // A counter that returns the spent session again, or 0, is retried; after three failed
        // attempts the caller gets nothing and that datagram is dropped, and the next send tries
        // again.
        const std::uint32_t fresh = options_.takeSession(key_);
        if (fresh == spent || fresh == 0) continue;
        std::lock_guard guard(lock_);
        session_ = fresh;
        seq_ = 0;
        sequenceSpent_ = false;
    }
    return std::nullopt;
}

std::optional<Bytes> Sender::seal(Wire::PacketType type, Wire::Flags flags, ByteView payload) {
    const auto nonce = takeNonce();
    if (!nonce) return std::nullopt;
    // Room, session and sequence travel in the header; toHost tells this direction's nonces apart
    // from the PC's replies.
    const Wire::Header header{type, flags, room_, nonce->first, nonce->second};
    return Wire::seal(header, payload, key_, Wire::Direction::toHost);
}

void Sender::send(Wire::PacketType type, Wire::Flags flags, ByteView payload) {
    const auto datagram = seal(type, flags, payload);
    if (!datagram) return;
    std::shared_ptr<LinkConnection> path;
    {
        std::lock_guard guard(lock_);
        // The direct link is used only while handle() has marked it up; otherwise traffic goes
        // through the main connection, which may be a relay.
        path = usingDirect_ && directLink_ ? directLink_ : connection_;
    }
    if (!path) return;
    // Sent outside the lock so a slow socket call never holds up other senders or readers.
    auto outcome = path->send(*datagram);
    std::lock_guard guard(lock_);
    if (outcome.error) {
        lastError_ = std::move(outcome.error);
        lastSendFailed_ = true;
        return;
    }
    // Not sent and no error, for example when the connection has no socket yet: nothing is counted
    // and the stored error stays as it is.
    if (!outcome.sent) return;
    // Only this path hears of a send error, so only this path can tell that it passed.
    if (lastSendFailed_) {
        lastSendFailed_ = false;
        lastError_.reset();
    }
    // Only audio datagrams feed packetsSent_ and bytesSent_; the byte count is the sealed size,
    // including header and overhead.
    if (type == Wire::PacketType::audio) {
        ++packetsSent_;
        bytesSent_ += datagram->size();
    }
}

// The clock reading is what the PC echoes in its pong, from which handlePong computes the round
// trip.
Bytes Sender::hello() const { return Wire::helloPayload(options_.clockMillis(), nodeName_); }

void Sender::sendHello() {
    // Runs first so that each hello also checks the direct path for silence and sends a probe on
    // the direct link.
    tendDirect();
    send(Wire::PacketType::hello, muteFlags(), hello());
}

void Sender::sendAudio(ByteView opus) {
    // A switched-off microphone sends nothing and does not advance frameIndex_, so frame indexes
    // stay consecutive across the gap.
    if (microphoneOff.load()) return;
    std::uint32_t index;
    {
        std::lock_guard guard(lock_);
        index = frameIndex_++;
    }
    send(Wire::PacketType::audio, muteFlags(), Wire::audioPayload(index, opus));
}

void Sender::sendDeviceAttach(std::uint8_t device, std::span<const Wire::DeviceChannel::Descriptor> descriptors) {
    const auto payload = Wire::DeviceChannel::attachPayload(device, descriptors);
    // The size is checked after sealing overhead is added; an oversized set is reported and stored
    // as lastError_ rather than split or sent.
    if (payload.size() + Wire::kSealedOverhead > kMaxAttachDatagram) {
        print("tessavane: descriptors for device " + std::to_string(device) + " do not fit in one packet (" +
              std::to_string(payload.size()) + " bytes)");
        auto text = L::t("sender.error.descriptorTooBig");
        std::lock_guard guard(lock_);
        lastError_ = std::move(text);
        return;
    }
    send(Wire::PacketType::deviceAttach, Wire::Flags::none, payload);
}

void Sender::sendDeviceDetach(std::uint8_t device) {
    send(Wire::PacketType::deviceDetach, Wire::Flags::none, Wire::DeviceChannel::detachPayload(device));
}

void Sender::sendDeviceInput(std::uint8_t device, ByteView report) {
    // deviceReportIndex_ has four slots, so only devices 0 to 3 send; other numbers are dropped
    // without being counted.
    if (device >= deviceReportIndex_.size()) return;
    std::uint32_t index;
    {
        std::lock_guard guard(lock_);
        // Each device has its own report counter, starting at 0 and wrapping as an unsigned value.
        index = deviceReportIndex_[device]++;
        ++deviceReportsSent_;
    }
    send(Wire::PacketType::deviceInput, Wire::Flags::none, Wire::DeviceChannel::inputPayload(device, index, report));
}

void Sender::sendPacket(Wire::PacketType type, ByteView payload) { send(type, Wire::Flags::none, payload); }

// MARK: the main connection

std::shared_ptr<LinkConnection> Sender::makeMain() {
    // Wired the same way as in start(), so replies from a rebuilt connection reach onMainState
    // under its own raw pointer.
    auto connection = options_.makeConnection(queue_->context(), target_);
    std::weak_ptr<Sender> weak = weak_from_this();
    const LinkConnection* raw = connection.get();
    connection->setStateHandler([weak, raw](LinkConnection::State state, const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->onMainState(raw, state, error);
    });
    return connection;
}

void Sender::onMainState(const LinkConnection* connection, LinkConnection::State state,
                         const std::optional<std::string>& error) {
    {
        std::lock_guard guard(lock_);
        // Only the current main connection may change the error or the back-off.
        if (connection != connection_.get()) return;  // a replaced connection's last words
        switch (state) {
            case LinkConnection::State::waiting:
            case LinkConnection::State::failed:
                // waiting and failed record the reason but keep the delay; ready clears the error
                // and resets the back-off to its first value.
                if (error) lastError_ = *error;
                break;
            case LinkConnection::State::ready:
                lastError_.reset();
                retryDelay_ = options_.firstRetryDelay;
                break;
            default:
                break;
        }
    }
    // Only a failure that carries a reason triggers a rebuild; it is scheduled outside the lock.
    if (state == LinkConnection::State::failed && error) scheduleRebuild();
}

void Sender::scheduleRebuild() {
    std::chrono::milliseconds wait;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        wait = retryDelay_;
        // With the default options the waits run 2000, 4000, 8000, 16000 and 32000 ms, then 60000,
        // because 64000 is capped.
        retryDelay_ = std::min(retryDelay_ * 2, options_.maxRetryDelay);
    }
    std::weak_ptr<Sender> weak = weak_from_this();
    // Weak capture: a pending timer does not keep a dropped sender alive.
    options_.schedule(queue_->context(), wait, [weak] {
        if (auto self = weak.lock()) self->rebuild();
    });
}

void Sender::rebuild() {
    std::shared_ptr<LinkConnection> old;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        old = connection_;
    }
    // The old connection is cancelled before its replacement exists, and any late report from it
    // fails the pointer check in onMainState.
    if (old) old->cancel();
    auto fresh = makeMain();
    {
        std::lock_guard guard(lock_);
        // Re-checked because stop() may have run while the new connection was being made; in that
        // case it never starts.
        if (stopped_) return;
        connection_ = fresh;
    }
    fresh->start();
    startReceiveLoop(fresh, false);
}

// MARK: receiving

void Sender::startReceiveLoop(const std::shared_ptr<LinkConnection>& connection, bool direct) {
    // Each delivery re-arms the receive, so at most one receive is outstanding per connection. The
    // loop ends when the sender or the connection is gone or a receive reports an error. An empty
    // datagram is skipped, but its error, if none, still re-arms.
    std::weak_ptr<Sender> weak = weak_from_this();
    std::weak_ptr<LinkConnection> weakConnection = connection;
    connection->receive([weak, weakConnection, direct](ByteView datagram, const std::optional<std::string>& error) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection) return;
        if (!datagram.empty()) self->handle(datagram, direct);
        if (!error) self->startReceiveLoop(connection, direct);
    });
}

void Sender::handle(ByteView datagram, bool direct) {
    const auto clear = Wire::Header::decode(datagram);
    // Peer announcements arrive unsealed and are read from the clear header only on the main path
    // and only for this room; they mark the relay as present and name a direct candidate.
    if (clear && clear->type == Wire::PacketType::peer && clear->room == room_ && !direct) {
        {
            std::lock_guard guard(lock_);
            relayAnnouncedItself_ = true;
        }
        noteCandidate(datagram.subspan(Wire::kHeaderSize));
        return;
    }
    // Everything else must open under the key in the fromHost direction and carry this room, or it
    // is silently dropped.
    auto opened = Wire::open(datagram, key_, Wire::Direction::fromHost);
    if (!opened || opened->header.room != room_) return;
    {
        std::lock_guard guard(lock_);
        // The window is keyed by session and sequence; a repeat or an out-of-window datagram is
        // counted and dropped before it can mark the direct path live.
        if (!replayWindow_.accept(opened->header.session, opened->header.seq)) {
            ++replaysDropped_;
            return;
        }
    }

    // Any authenticated datagram on the direct link refreshes lastDirectAt_, and the first one
    // switches sends to the direct path.
    if (direct) {
        bool cameUp = false;
        {
            std::lock_guard guard(lock_);
            lastDirectAt_ = Clock::now();
            cameUp = !usingDirect_;
            usingDirect_ = true;
        }
        if (cameUp) print("tessavane: " + L::t("relay.direct.up"));
    }

    const auto& payload = opened->payload;
    switch (opened->header.type) {
        case Wire::PacketType::pong:
            handlePong(payload);
            break;
        case Wire::PacketType::deviceOutput:
            // Each callback is copied under the lock and called outside it, so a callback may call
            // the setters or send without deadlocking on lock_.
            if (auto output = Wire::DeviceChannel::decodeOutput(payload)) {
                std::function<void(std::uint8_t, const Bytes&)> callback;
                {
                    std::lock_guard guard(lock_);
                    ++deviceOutputsReceived_;
                    callback = onDeviceOutput_;
                }
                if (callback) callback(output->device, output->report);
            }
            break;
        case Wire::PacketType::deviceAck:
            // The acknowledged device number is the payload's first byte; an empty ack is ignored.
            if (!payload.empty()) {
                std::function<void(std::uint8_t)> callback;
                {
                    std::lock_guard guard(lock_);
                    callback = onDeviceAck_;
                }
                if (callback) callback(payload[0]);
            }
            break;
        case Wire::PacketType::bulkOffer:
        case Wire::PacketType::bulkChunk:
        case Wire::PacketType::bulkAck:
        case Wire::PacketType::bulkDone: {
            std::function<void(Wire::PacketType, const Bytes&)> callback;
            {
                std::lock_guard guard(lock_);
                callback = onBulkPacket_;
            }
            if (callback) callback(opened->header.type, payload);
            break;
        }
        case Wire::PacketType::haptic:
            if (auto block = Wire::Haptics::decode(payload)) {
                std::function<void(const Wire::Haptics::Block&)> callback;
                {
                    std::lock_guard guard(lock_);
                    ++hapticBlocksReceived_;
                    callback = onHaptic_;
                }
                if (callback) callback(*block);
            }
            break;
        default:
            break;
    }
}

void Sender::handlePong(ByteView payload) {
    const auto pong = Wire::parsePong(payload);
    if (!pong) return;
    const auto now = options_.clockMillis();
    // Example: sent at 960, answered at 1000 gives 40 ms; a clock that stepped back gives 0
    // instead of a wrapped unsigned difference.
    const double rtt = now > pong->echoedMillis ? double(now - pong->echoedMillis) : 0.0;
    std::lock_guard guard(lock_);
    lastPongAt_ = WallClock::now();
    lastRTTms_ = rtt;
    remoteReceived_ = pong->received;
    remoteLost_ = pong->lost;
    // The PC answers: whatever went wrong on the way has passed.
    lastError_.reset();
    lastSendFailed_ = false;
}

// MARK: the direct path

bool Sender::namesTarget(const LinkEndpoint& candidate) const {
    // A candidate that is the configured target, or the address the main connection resolved to,
    // would only duplicate the main path, so no direct link is made.
    if (candidate.sameAs(target_)) return true;
    std::shared_ptr<LinkConnection> main;
    {
        std::lock_guard guard(lock_);
        main = connection_;
    }
    const auto resolved = main ? main->resolvedEndpoint() : std::nullopt;
    return resolved && candidate.sameAs(*resolved);
}

void Sender::noteCandidate(ByteView payload) {
    const auto parsed = Wire::parsePeer(payload);
    if (!parsed) return;
    const LinkEndpoint candidate{parsed->address, parsed->port};
    {
        std::lock_guard guard(lock_);
        // A repeated announcement of the current candidate is ignored, so the direct link is not
        // torn down and remade for each one.
        if (stopped_ || (directEndpoint_ && directEndpoint_->sameAs(candidate))) return;
    }
    if (namesTarget(candidate)) return;

    auto connection = options_.makeConnection(queue_->context(), candidate);
    std::weak_ptr<LinkConnection> weakConnection = connection;
    // A failed direct link only cancels itself; it is never rebuilt, and the main path carries on.
    // The weak pointer avoids a cycle through the handler.
    connection->setStateHandler([weakConnection](LinkConnection::State state, const std::optional<std::string>&) {
        if (state != LinkConnection::State::failed) return;
        if (auto c = weakConnection.lock()) c->cancel();
    });
    std::shared_ptr<LinkConnection> previous;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        // A new candidate replaces the previous direct link, which is cancelled once the lock is
        // released.
        previous = std::move(directLink_);
        directLink_ = connection;
        directEndpoint_ = candidate;
    }
    if (previous) previous->cancel();
    connection->start();
    startReceiveLoop(connection, true);
    print("tessavane: " + L::t("relay.direct.trying", candidate.description()));
}

void Sender::tendDirect() {
    std::shared_ptr<LinkConnection> direct;
    bool wentDown = false;
    {
        std::lock_guard guard(lock_);
        // Example: with the default 3500 ms, a direct path whose last datagram arrived 3600 ms ago
        // falls back to the main connection, and sends switch there at once.
        if (usingDirect_ && (!lastDirectAt_ || Clock::now() - *lastDirectAt_ > options_.directSilence)) {
            usingDirect_ = false;
            wentDown = true;
        }
        direct = directLink_;
    }
    if (wentDown) print("tessavane: " + L::t("relay.direct.down"));
    if (!direct) return;
    // The probe hello goes on the direct link even while it is not in use, so the PC's reply can
    // bring it up; its send result is ignored.
    if (const auto datagram = seal(Wire::PacketType::hello, Wire::Flags::none, hello())) (void)direct->send(*datagram);
}

void Sender::print(const std::string& text) const { options_.print(text); }

// MARK: readings

bool Sender::throughRelay() const {
    // True only after a peer announcement has arrived and while the direct path is not in use.
    std::lock_guard guard(lock_);
    return relayAnnouncedItself_ && !usingDirect_;
}

Sender::Snapshot Sender::snapshot() const {
    std::lock_guard guard(lock_);
    // One lock for all fields, so the figures in a snapshot belong together, unlike separate reads
    // of each getter.
    return Snapshot{packetsSent_, bytesSent_, lastPongAt_, lastRTTms_, remoteReceived_, remoteLost_, lastError_};
}

// Defines one getter per field, each reading it under lock_.
#define TESSAVANE_LOCKED_READ(type, name, field) \
    type Sender::name() const {                  \
        std::lock_guard guard(lock_);            \
        return field;                            \
    }
TESSAVANE_LOCKED_READ(bool, usingDirect, usingDirect_)
TESSAVANE_LOCKED_READ(std::optional<std::string>, lastError, lastError_)
TESSAVANE_LOCKED_READ(std::optional<Sender::WallClock::time_point>, lastPongAt, lastPongAt_)
TESSAVANE_LOCKED_READ(std::optional<double>, lastRTTms, lastRTTms_)
TESSAVANE_LOCKED_READ(std::uint64_t, remoteReceived, remoteReceived_)
TESSAVANE_LOCKED_READ(std::uint64_t, remoteLost, remoteLost_)
TESSAVANE_LOCKED_READ(std::uint64_t, packetsSent, packetsSent_)
TESSAVANE_LOCKED_READ(std::uint64_t, bytesSent, bytesSent_)
TESSAVANE_LOCKED_READ(std::uint64_t, deviceReportsSent, deviceReportsSent_)
TESSAVANE_LOCKED_READ(std::uint64_t, deviceOutputsReceived, deviceOutputsReceived_)
TESSAVANE_LOCKED_READ(std::uint64_t, hapticBlocksReceived, hapticBlocksReceived_)
TESSAVANE_LOCKED_READ(std::uint64_t, replaysDropped, replaysDropped_)
#undef TESSAVANE_LOCKED_READ

void Sender::setOnDeviceOutput(std::function<void(std::uint8_t, const Bytes&)> callback) {
    // Replaced under the lock; a datagram being handled may still call the previous callback,
    // which it copied earlier.
    std::lock_guard guard(lock_);
    onDeviceOutput_ = std::move(callback);
}
void Sender::setOnBulkPacket(std::function<void(Wire::PacketType, const Bytes&)> callback) {
    std::lock_guard guard(lock_);
    onBulkPacket_ = std::move(callback);
}
void Sender::setOnDeviceAck(std::function<void(std::uint8_t)> callback) {
    std::lock_guard guard(lock_);
    onDeviceAck_ = std::move(callback);
}
void Sender::setOnHaptic(std::function<void(const Wire::Haptics::Block&)> callback) {
    std::lock_guard guard(lock_);
    onHaptic_ = std::move(callback);
}

}  // namespace tessavane
