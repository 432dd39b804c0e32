#pragma once

// Two bulk channels in one process, each on its own UDP socket on loopback,
// joined through a proxy that delays, loses, reorders and duplicates
// datagrams (seeded, so a failure can be replayed). Datagrams are sealed as on
// the real link. Time is the test's own: every step moves it 1/64 s, and every
// datagram a step produces is carried (or held for its delay) before the next
// step, so a run does not depend on how fast the machine is.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bulk/bulk_channel.h"
#include "channel_record.h"
#include "core/wire/seal.h"

namespace tessavane::testing {

class UdpSocket {
public:
    UdpSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
        socklen_t len = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len);
    }
    ~UdpSocket() { ::close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    const sockaddr_in& address() const { return address_; }
    void sendTo(const sockaddr_in& to, ByteView bytes) {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Every datagram waiting now.
    std::vector<Bytes> receiveAll() {
        std::vector<Bytes> out;
        std::uint8_t buffer[2048];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) break;
            out.emplace_back(buffer, buffer + n);
        }
        return out;
    }

private:
    int fd_ = -1;
    sockaddr_in address_{};
};

struct Fates {
    double loss = 0, duplicate = 0, reorder = 0;
    double delay = 0;  // one way, in the link's seconds
};

class LossyProxy {
public:
    // Sees the opened payload of a datagram on its way; return false to drop it.
    using Tamper = std::function<bool(Wire::PacketType type, Bytes& payload)>;

    LossyProxy(unsigned seed, Bytes key, const std::atomic<double>& now)
        : random_(seed), key_(std::move(key)), now_(now) {}

    UdpSocket& sideA() { return facingA_; }
    UdpSocket& sideB() { return facingB_; }
    void connect(const sockaddr_in& a, const sockaddr_in& b) {
        a_ = a;
        b_ = b;
    }
    Fates towardB, towardA;
    Tamper tamperTowardB, tamperTowardA;
    std::uint64_t forwarded = 0, dropped = 0;

    // Carries what has arrived; true when anything moved.
    bool pump(bool endOfStep) {
        bool moved = release();
        moved |= carry(facingA_.receiveAll(), facingB_, b_, towardB, tamperTowardB, Wire::Direction::toHost, heldB_);
        moved |= carry(facingB_.receiveAll(), facingA_, a_, towardA, tamperTowardA, Wire::Direction::fromHost, heldA_);
        if (endOfStep) {
            for (auto& h : heldB_) facingB_.sendTo(b_, h.bytes), moved = true;
            for (auto& h : heldA_) facingA_.sendTo(a_, h.bytes), moved = true;
            heldA_.clear();
            heldB_.clear();
        }
        return moved;
    }

private:
    struct Held {
        Bytes bytes;
        int after;  // datagrams still to pass it
    };
    struct Delayed {
        double due;
        Bytes bytes;
    };

    // Hands on the delayed datagrams whose time has come, in the order they arrived.
    bool release() {
        bool moved = false;
        auto due = [&](std::deque<Delayed>& queue, UdpSocket& out, const sockaddr_in& to, const Fates& fates,
                       std::vector<Held>& held) {
            while (!queue.empty() && queue.front().due <= now_.load()) {
                forward(queue.front().bytes, out, to, fates, held);
                queue.pop_front();
                moved = true;
            }
        };
        due(delayedB_, facingB_, b_, towardB, heldB_);
        due(delayedA_, facingA_, a_, towardA, heldA_);
        return moved;
    }

    void forward(const Bytes& d, UdpSocket& out, const sockaddr_in& to, const Fates& fates, std::vector<Held>& held) {
        std::uniform_real_distribution<double> chance(0, 1);
        if (chance(random_) < fates.reorder) {
            held.push_back({d, 1 + int(random_() % 8)});
            return;
        }
        out.sendTo(to, d);
        for (auto& h : held) --h.after;
        std::erase_if(held, [&](Held& h) {
            if (h.after > 0) return false;
            out.sendTo(to, h.bytes);
            return true;
        });
    }

    bool carry(std::vector<Bytes> datagrams, UdpSocket& out, const sockaddr_in& to, const Fates& fates,
               const Tamper& tamper, Wire::Direction direction, std::vector<Held>& held) {
        std::uniform_real_distribution<double> chance(0, 1);
        for (Bytes& d : datagrams) {
            if (tamper) {
                auto opened = Wire::open(d, key_, direction);
                if (!opened) throw std::runtime_error("proxy cannot open a datagram");
                if (!tamper(opened->header.type, opened->payload)) {
                    ++dropped;
                    continue;
                }
                d = *Wire::seal(opened->header, opened->payload, key_, direction);
            }
            if (chance(random_) < fates.loss) {
                ++dropped;
                continue;
            }
            int copies = chance(random_) < fates.duplicate ? 2 : 1;
            for (int c = 0; c < copies; ++c) {
                ++forwarded;
                if (fates.delay > 0) (&out == &facingB_ ? delayedB_ : delayedA_).push_back({now_.load() + fates.delay, d});
                else forward(d, out, to, fates, held);
            }
        }
        return !datagrams.empty();
    }

    std::mt19937 random_;
    Bytes key_;
    UdpSocket facingA_, facingB_;
    sockaddr_in a_{}, b_{};
    std::vector<Held> heldA_, heldB_;
    const std::atomic<double>& now_;
    std::deque<Delayed> delayedA_, delayedB_;
};

class Endpoint : public ChannelRecord {
public:
    Endpoint(const Bytes& key, Wire::Direction sends, Wire::Direction opens, std::atomic<double>& clock)
        : key_(key), sends_(sends), opens_(opens) {
        channel = BulkChannel::create([this](Wire::PacketType t, ByteView p) { queue(t, p); },
                                      [&clock] { return clock.load(); });
        watch(*channel);
    }

    void receive(BulkKind kind, BulkStorage storage) { ChannelRecord::receive(*channel, kind, std::move(storage)); }
    void aimAt(const sockaddr_in& proxy) { proxy_ = proxy; }
    UdpSocket& socket() { return socket_; }

    // Sends up to `limit` queued datagrams; returns how many went.
    int flush(int limit) {
        std::deque<Bytes> batch;
        {
            std::lock_guard guard(lock);
            while (!outbox_.empty() && int(batch.size()) < limit) {
                batch.push_back(std::move(outbox_.front()));
                outbox_.pop_front();
            }
        }
        for (auto& d : batch) socket_.sendTo(proxy_, d);
        return int(batch.size());
    }
    // Hands every datagram that has arrived to the channel.
    int deliver(double now) {
        auto datagrams = socket_.receiveAll();
        for (auto& d : datagrams) {
            auto opened = Wire::open(d, key_, opens_);
            if (!opened) throw std::runtime_error("endpoint cannot open a datagram");
            channel->handle(opened->header.type, opened->payload, now);
        }
        return int(datagrams.size());
    }
    std::size_t offersSent() {
        std::lock_guard guard(lock);
        return offersSent_;
    }
    std::size_t chunksSent() {
        std::lock_guard guard(lock);
        return chunksSent_;
    }

    std::shared_ptr<BulkChannel> channel;

private:
    void queue(Wire::PacketType type, ByteView payload) {
        Wire::Header header;
        header.type = type;
        header.room = 0x5445535341;
        header.session = 7;
        std::lock_guard guard(lock);
        header.seq = seq_++;
        if (type == Wire::PacketType::bulkOffer) ++offersSent_;
        if (type == Wire::PacketType::bulkChunk) ++chunksSent_;
        outbox_.push_back(*Wire::seal(header, payload, key_, sends_));
    }

    Bytes key_;
    Wire::Direction sends_, opens_;
    UdpSocket socket_;
    sockaddr_in proxy_{};
    std::deque<Bytes> outbox_;
    std::uint32_t seq_ = 0;
    std::size_t offersSent_ = 0;
    std::size_t chunksSent_ = 0;
};

// A (this computer's side) and B (the PC's side) through one proxy.
class LossyLink {
public:
    static constexpr double tick = 1.0 / 64;

    explicit LossyLink(unsigned seed)
        : key_(32, 0x42), proxy(seed, key_, now), a(key_, Wire::Direction::toHost, Wire::Direction::fromHost, now),
          b(key_, Wire::Direction::fromHost, Wire::Direction::toHost, now) {
        proxy.connect(a.socket().address(), b.socket().address());
        a.aimAt(proxy.sideA().address());
        b.aimAt(proxy.sideB().address());
    }
    ~LossyLink() {
        a.channel->reset();
        b.channel->reset();
        BulkChannel::drainVerification();
    }

    void step() {
        now = now + tick;
        a.channel->tick(now);
        b.channel->tick(now);
        carry();
    }

    // Runs until `done`, or until `seconds` of the link's time or
    // `realSeconds` of wall time have passed; false when it did not finish.
    bool runUntil(const std::function<bool()>& done, double seconds, double realSeconds = 120) {
        const double end = now + seconds;
        const auto wallEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        carry();
        while (!done()) {
            if (now >= end || std::chrono::steady_clock::now() > wallEnd) return false;
            step();
        }
        return true;
    }

    std::atomic<double> now{1024};

private:
    Bytes key_;

public:
    LossyProxy proxy;
    Endpoint a, b;

private:
    // Everything produced in this step reaches its destination (or is lost)
    // before the next one; batches keep the socket buffers from overflowing.
    void carry() {
        for (int rounds = 0; rounds < 1'000'000; ++rounds) {
            BulkChannel::drainVerification();
            int moved = a.flush(64) + b.flush(64);
            bool proxied = proxy.pump(false);
            moved += a.deliver(now) + b.deliver(now);
            if (moved == 0 && !proxied) {
                if (!proxy.pump(true)) return;
                a.deliver(now);
                b.deliver(now);
            }
        }
        throw std::runtime_error("the link never went quiet");
    }
};

}  // namespace tessavane::testing
