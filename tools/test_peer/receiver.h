#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "core/link/link_endpoint.h"
#include "core/wire/header.h"
#include "core/wire/seal.h"

namespace tessavane::test_peer {

// The PC's receiver as far as the link needs one: opens the link's datagrams,
// answers hellos with pongs carrying its counts, acknowledges device attaches
// and sends output reports and haptic blocks when asked.
class Receiver {
public:
    struct Settings {
        Bytes key;
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;                  // 0: any free port
        std::optional<LinkEndpoint> relay;       // registers there every second when set
        std::chrono::milliseconds registerEvery{1000};
        std::int64_t pongEchoOffsetMs = 0;       // added to the echoed clock, to fake a skewed answer
        bool keepSeen = true;                    // false: seen() stays empty, for a peer that runs for long
        bool logDevices = false;                 // one line per device datagram on standard output
        // One line per hello on standard output: "hello muted=yes|no audio=N", N
        // counting the audio datagrams received so far.
        bool logHellos = false;
        // Sent to each device once its attach is acknowledged, as a game that
        // greets a new controller with rumble and a light bar colour; again
        // after the device has been detached and attached anew.
        std::optional<Bytes> outputOnAttach;
    };

    struct Seen {
        Wire::Header header;
        LinkEndpoint from;
        Bytes payload;
    };

    explicit Receiver(Settings settings);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Starts listening; gives the port, or nothing (with the reason in *error).
    std::optional<std::uint16_t> start(std::string* error = nullptr);
    void stop();

    std::uint64_t room() const;
    // Every datagram that opened, in order of arrival.
    std::vector<Seen> seen() const;
    // Datagrams that arrived and did not open.
    std::uint64_t rejected() const;
    std::uint64_t received() const;
    std::uint64_t lost() const;
    // Where the last datagram that opened came from; unsolicited messages go there.
    std::optional<LinkEndpoint> lastSource() const;

    // Called on the receiver's thread for every datagram that opened, after the receiver's own answer.
    using OpenedHandler = std::function<void(const Wire::Header& header, const Bytes& payload)>;
    void setOnOpened(OpenedHandler handler);

    // When set, datagrams from anywhere but the relay are read and dropped.
    void setDeafToAllButRelay(bool deaf);
    // When cleared, hellos are still received but get no pong, like a PC that has stopped answering.
    void setAnswersHellos(bool answers);
    // When cleared for a device number, its attaches still arrive but get no acknowledgement.
    void setAcknowledgesDevice(std::uint8_t device, bool acknowledges);

    void sendDeviceOutput(std::uint8_t device, ByteView report);
    void sendHaptic(std::uint8_t device, std::uint8_t channels, std::uint32_t index,
                    std::span<const std::int16_t> samples);
    // A sealed datagram with this side's session and next number, to `to` or the last source.
    void sendSealed(Wire::PacketType type, ByteView payload, std::optional<LinkEndpoint> to = std::nullopt);
    // Any bytes at all, for forged and misdirected datagrams.
    void sendRaw(ByteView datagram, std::optional<LinkEndpoint> to = std::nullopt);
    // Seals as this receiver would, with the room and direction given.
    Bytes seal(Wire::PacketType type, ByteView payload, std::uint64_t room, Wire::Direction direction);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tessavane::test_peer
