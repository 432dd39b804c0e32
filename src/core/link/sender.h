#pragma once

// One UDP link to the PC or to a relay: seals, numbers and sends every
// message, opens what comes back, measures the round trip from pongs, rebuilds
// a failed connection with back-off and uses a direct path to the PC while the
// relay's candidate carries traffic.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"
#include "core/link/link_connection.h"
#include "core/link/link_endpoint.h"
#include "core/link/replay_window.h"
#include "core/wire/device_channel.h"
#include "core/wire/haptics.h"
#include "core/wire/header.h"
#include "core/wire/seal.h"

namespace tessavane {

class SerialQueue;

// Runs work on the context after a wait; the sender uses it for rebuilds.
using Scheduler =
    std::function<void(asio::io_context& context, std::chrono::milliseconds wait, std::function<void()> work)>;
// The real one: an asio timer on the context.
Scheduler timerScheduler();

// The timings are the link's real ones; tests shorten them.
struct SenderOptions {
    std::chrono::milliseconds firstRetryDelay{2000};
    std::chrono::milliseconds maxRetryDelay{60000};
    std::chrono::milliseconds directSilence{3500};
    ConnectionFactory makeConnection;               // default: UDP sockets
    Scheduler schedule;                             // default: an asio timer
    std::function<std::uint64_t()> clockMillis;     // default: milliseconds since 1970
    std::function<void(const std::string&)> print;  // default: a line on standard output
    std::function<std::uint32_t(ByteView key)> takeSession;  // default: the key's counter in the state folder
    // Where the sequence starts; tests start near its end to reach the change of session.
    std::uint32_t firstSequence = 0;
};

class Sender : public std::enable_shared_from_this<Sender> {
public:
    using Clock = std::chrono::steady_clock;
    using WallClock = std::chrono::system_clock;

    using Options = SenderOptions;

    struct Snapshot {
        std::uint64_t sent = 0;
        std::uint64_t bytes = 0;
        std::optional<WallClock::time_point> pong;
        std::optional<double> rtt;
        std::uint64_t received = 0;
        std::uint64_t lost = 0;
        std::optional<std::string> error;
    };

    static constexpr std::size_t kMaxAttachDatagram = 1400;

    static std::shared_ptr<Sender> create(LinkEndpoint target, ByteView key, std::string nodeName,
                                          Options options = {});
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void start();
    void stop();

    void sendHello();
    void sendAudio(ByteView opus);
    void sendDeviceAttach(std::uint8_t device, std::span<const Wire::DeviceChannel::Descriptor> descriptors);
    void sendDeviceDetach(std::uint8_t device);
    void sendDeviceInput(std::uint8_t device, ByteView report);
    void sendPacket(Wire::PacketType type, ByteView payload);

    bool throughRelay() const;
    Snapshot snapshot() const;

    // Read without the lock by the capture path and the hello.
    std::atomic<bool> muted{false};
    // The microphone is switched off: no audio datagram goes out, and hellos
    // say "muted" as they do for the mute above, which it leaves alone.
    std::atomic<bool> microphoneOff{false};

    bool usingDirect() const;
    std::optional<std::string> lastError() const;
    std::optional<WallClock::time_point> lastPongAt() const;
    std::optional<double> lastRTTms() const;
    std::uint64_t remoteReceived() const;
    std::uint64_t remoteLost() const;
    std::uint64_t packetsSent() const;
    std::uint64_t bytesSent() const;
    std::uint64_t deviceReportsSent() const;
    std::uint64_t deviceOutputsReceived() const;
    std::uint64_t hapticBlocksReceived() const;
    // Datagrams from the PC that opened but were already taken or too old: replays.
    std::uint64_t replaysDropped() const;

    std::uint64_t room() const { return room_; }
    // Changes when the sequence numbers of one session run out.
    std::uint32_t session() const;
    const LinkEndpoint& target() const { return target_; }

    // Called on the sender's queue, outside the lock, one datagram at a time.
    void setOnDeviceOutput(std::function<void(std::uint8_t device, const Bytes& report)> callback);
    void setOnBulkPacket(std::function<void(Wire::PacketType type, const Bytes& payload)> callback);
    void setOnDeviceAck(std::function<void(std::uint8_t device)> callback);
    void setOnHaptic(std::function<void(const Wire::Haptics::Block& block)> callback);

private:
    Sender(LinkEndpoint target, ByteView key, std::string nodeName, Options options);

    void send(Wire::PacketType type, Wire::Flags flags, ByteView payload);
    // The session and sequence number of the next datagram, never given twice
    // under this key; nothing when no fresh session could be had.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> takeNonce();
    // Seals under a fresh nonce; nothing when there is none.
    std::optional<Bytes> seal(Wire::PacketType type, Wire::Flags flags, ByteView payload);
    Wire::Flags muteFlags() const {
        return muted.load() || microphoneOff.load() ? Wire::Flags::muted : Wire::Flags::none;
    }
    Bytes hello() const;

    std::shared_ptr<LinkConnection> makeMain();
    void onMainState(const LinkConnection* connection, LinkConnection::State state,
                     const std::optional<std::string>& error);
    void startReceiveLoop(const std::shared_ptr<LinkConnection>& connection, bool direct);
    void handle(ByteView datagram, bool direct);
    void handlePong(ByteView payload);
    void scheduleRebuild();
    void rebuild();
    void noteCandidate(ByteView payload);
    bool namesTarget(const LinkEndpoint& candidate) const;
    void tendDirect();
    void print(const std::string& text) const;

    // Declared first so it outlives everything that runs on it.
    std::shared_ptr<SerialQueue> queue_;
    const LinkEndpoint target_;
    const Bytes key_;
    const std::uint64_t room_;
    const Options options_;
    const std::string nodeName_;
    // Held while a new session is taken, so that only one sender thread takes it.
    std::mutex sessionChange_;

    mutable std::mutex lock_;
    std::shared_ptr<LinkConnection> connection_;
    std::chrono::milliseconds retryDelay_;
    bool stopped_ = false;
    std::shared_ptr<LinkConnection> directLink_;
    std::optional<LinkEndpoint> directEndpoint_;
    std::optional<Clock::time_point> lastDirectAt_;
    bool usingDirect_ = false;
    bool relayAnnouncedItself_ = false;
    std::uint32_t session_;
    std::uint32_t seq_;
    // The last sequence number of session_ has been given out.
    bool sequenceSpent_ = false;
    std::uint32_t frameIndex_ = 0;
    std::array<std::uint32_t, 4> deviceReportIndex_{};
    std::uint64_t packetsSent_ = 0;
    std::uint64_t bytesSent_ = 0;
    std::optional<WallClock::time_point> lastPongAt_;
    std::optional<double> lastRTTms_;
    std::uint64_t remoteReceived_ = 0;
    std::uint64_t remoteLost_ = 0;
    std::optional<std::string> lastError_;
    bool lastSendFailed_ = false;
    ReplayWindow replayWindow_;
    std::uint64_t replaysDropped_ = 0;
    std::uint64_t deviceReportsSent_ = 0;
    std::uint64_t deviceOutputsReceived_ = 0;
    std::uint64_t hapticBlocksReceived_ = 0;
    std::function<void(std::uint8_t, const Bytes&)> onDeviceOutput_;
    std::function<void(Wire::PacketType, const Bytes&)> onBulkPacket_;
    std::function<void(std::uint8_t)> onDeviceAck_;
    std::function<void(const Wire::Haptics::Block&)> onHaptic_;
};

}  // namespace tessavane
