/*
 * A loopback UDP relay for tests. The constructor starts its thread after both sockets and
 * addresses are ready, and the destructor stops it by setting done_ and joining before it closes
 * the sockets. The link sends to linkSide_, whose kernel-chosen port port() returns, and pcSide_
 * forwards to the PC's fixed port. The thread learns where the link is from the datagrams the link
 * sends, and only after that does it record and pass on the PC's replies. recorded_ is the one
 * structure callers share with the thread, and lock_ guards it.
 */
#pragma once

// Stands between the link and the PC on loopback, as a relay would: passes
// datagrams both ways, records what the PC sends, and once told to, sends the
// link those recordings again and again instead.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/bytes.h"

namespace tessavane::testing_support {

class ReplayingProxy {
public:
    explicit ReplayingProxy(std::uint16_t pcPort) {
        linkSide_ = boundSocket(0);
        pcSide_ = boundSocket(0);
        pc_ = loopback(pcPort);
        sockaddr_in own{};
        socklen_t length = sizeof own;
        ::getsockname(linkSide_, reinterpret_cast<sockaddr*>(&own), &length);
        // Both sockets bind port 0, so the kernel picks free ports, and getsockname reads back the
        // one chosen for the link side.
        port_ = ntohs(own.sin_port);
        // Started last, so run() never sees an unset socket or address.
        thread_ = std::thread([this] { run(); });
    }
    ~ReplayingProxy() {
        // run() checks done_ at least every 10 ms poll, so the join waits about one poll plus any
        // replay burst in progress.
        done_ = true;
        thread_.join();
        ::close(linkSide_);
        ::close(pcSide_);
    }

    std::uint16_t port() const { return port_; }
    // From now on the PC is no longer heard: its recorded datagrams go to the link every `every`.
    void startReplaying(std::chrono::milliseconds every) {
        replayEvery_ = every;
        replaying_ = true;
    }
    std::size_t recorded() const {
        std::lock_guard guard(lock_);
        return recorded_.size();
    }
    std::uint64_t replayed() const { return replayed_; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static int boundSocket(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto address = loopback(port);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    void run() {
        std::vector<std::uint8_t> buffer(65536);
        auto nextReplay = std::chrono::steady_clock::now();
        while (!done_) {
            pollfd fds[2] = {{linkSide_, POLLIN, 0}, {pcSide_, POLLIN, 0}};
            ::poll(fds, 2, 10);
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const auto n = ::recvfrom(linkSide_, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &length);
                if (n > 0) {
                    // Taken from every datagram, so a link that moves to another port is followed.
                    link_ = from;
                    haveLink_ = true;
                    ::sendto(pcSide_, buffer.data(), std::size_t(n), 0, reinterpret_cast<const sockaddr*>(&pc_),
                             sizeof pc_);
                }
            }
            if (fds[1].revents & POLLIN) {
                const auto n = ::recv(pcSide_, buffer.data(), buffer.size(), 0);
                // Before the link has sent anything there is no address to send to. While
                // replaying, the PC's fresh replies are dropped, so only recordings reach the
                // link.
                if (n > 0 && !replaying_ && haveLink_) {
                    {
                        std::lock_guard guard(lock_);
                        recorded_.emplace_back(buffer.begin(), buffer.begin() + n);
                    }
                    toLink(buffer.data(), std::size_t(n));
                }
            }
            if (replaying_ && std::chrono::steady_clock::now() >= nextReplay) {
                // The deadline is counted from now, not from the previous deadline, so a slow
                // burst delays the later bursts instead of bunching them.
                nextReplay = std::chrono::steady_clock::now() + replayEvery_.load();
                std::lock_guard guard(lock_);
                // The whole recording goes out in its original order while lock_ is held.
                // replayed_ counts bursts, not datagrams.
                for (const auto& datagram : recorded_) toLink(datagram.data(), datagram.size());
                ++replayed_;
            }
        }
    }
    void toLink(const std::uint8_t* data, std::size_t size) {
        ::sendto(linkSide_, data, size, 0, reinterpret_cast<const sockaddr*>(&link_), sizeof link_);
    }

    int linkSide_ = -1;
    int pcSide_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in pc_{};
    sockaddr_in link_{};  // the proxy's thread only
    // Written and read only on the proxy's thread, so it needs no atomic.
    bool haveLink_ = false;
    std::atomic<bool> done_{false};
    std::atomic<bool> replaying_{false};
    std::atomic<std::chrono::milliseconds> replayEvery_{std::chrono::milliseconds(100)};
    std::atomic<std::uint64_t> replayed_{0};
    mutable std::mutex lock_;
    std::vector<Bytes> recorded_;
    std::thread thread_;
};

}  // namespace tessavane::testing_support
