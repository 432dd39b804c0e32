// Goodput on loopback in real time: a file through two bulk channels on
// their own UDP sockets (sealed datagrams, a 20 ms tick as in the runtime,
// seeded random loss and a one-way delay on receipt) against the same file
// over one TCP connection, the everyday alternative. The channel's figure
// that matters is `ofRamp`: the time the pacer's ramp allows for the file at
// that delay, divided by the time it took (1 is as fast as the pacer lets it
// go).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bulk/bulk_channel.h"
#include "core/wire/seal.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

// Removed with everything in it when the program ends.
struct WorkDir {
    // The process id in the name keeps two runs at once from sharing a directory.
    fs::path path = fs::temp_directory_path() / ("tessavane-goodput-" + std::to_string(::getpid()));
    WorkDir() { fs::create_directories(path / "inbox"); }
    ~WorkDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& workDir() {
    // Made on the first call and destroyed at program exit, so the source files and the inbox are
    // removed once, after all benchmarks have run.
    static const WorkDir dir;
    return dir.path;
}

// Generated once per size and then reused by every benchmark that asks for it. The generator is
// seeded with the size, so each run writes the same bytes. For 8 MiB, each block of 1<<17 words is
// 1 MiB, so the loop makes eight full writes.
fs::path sourceFile(std::size_t size) {
    fs::path path = workDir() / ("source-" + std::to_string(size));
    if (!fs::exists(path)) {
        std::mt19937_64 gen(size);
        std::ofstream out(path, std::ios::binary);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::size_t done = 0; done < size; done += block.size() * 8) {
            for (auto& v : block) v = gen();
            // The min trims the last write when the size is not a whole number of blocks.
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min(size - done, block.size() * 8)));
        }
    }
    return path;
}

// The zeroed address leaves the port at 0, so bind picks a free loopback port, and getsockname
// writes it back into `address` for the peer to send to.
int udpSocket(sockaddr_in& address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval timeout{0, 2'000};  // short: delayed datagrams are handed on between reads
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    return fd;
}

// The send callback runs from the tick loop and from the receiver thread (through handle), so
// `sendLock` keeps `seq` and sendto in step between them.
struct Side {
    int fd = -1;
    sockaddr_in address{};
    std::shared_ptr<BulkChannel> channel;
    std::uint32_t seq = 0;
    std::mutex sendLock;
};

void channelGoodput(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    const double loss = double(state.range(1)) / 100;
    const double oneWay = double(state.range(2)) / 1000;
    const fs::path source = sourceFile(size);
    const double tick = 0.02;
    // The acknowledgement interval is rounded up to whole ticks: an interval of 0.05 s becomes
    // three ticks, 0.06 s.
    const double round = std::ceil(BulkChannel::ackInterval / tick) * tick;
    // At 150 ms one way, the four delays add 0.6 s to the pacer's ramp time.
    const double allowance = 4 * oneWay + BulkPacer::rampSeconds(bulkChunkCount(size), round, tick, loss);
    const Bytes key(32, 7);
    for (auto _ : state) {
        Side a, b;
        a.fd = udpSocket(a.address);
        b.fd = udpSocket(b.address);
        auto bind = [&](Side& self, Side& peer, Wire::Direction direction) {
            // The callback holds both Sides by reference; they outlive the channels because the
            // channels are reset before the loop body ends.
            self.channel = BulkChannel::create([&self, &peer, &key, direction](Wire::PacketType t, ByteView p) {
                std::lock_guard guard(self.sendLock);
                Wire::Header h;
                h.type = t;
                h.seq = self.seq++;
                auto d = Wire::seal(h, p, key, direction);
                ::sendto(self.fd, d->data(), d->size(), 0, reinterpret_cast<const sockaddr*>(&peer.address),
                         sizeof peer.address);
            });
        };
        // Each side seals with its own direction, and the peer's receiver opens with that same
        // direction, so rxA opens what b sealed fromHost.
        bind(a, b, Wire::Direction::toHost);
        bind(b, a, Wire::Direction::fromHost);
        std::atomic<bool> done{false}, stop{false};
        a.channel->observeFinished([&](const BulkResult&) { done = true; });
        b.channel->observeDeliveries(BulkKind::file, BulkStorage::file(workDir() / "inbox"),
                                     [](const BulkDelivery& d) { fs::remove(d.payload.url()); });
        // Loss is simulated by dropping on receipt with probability `loss`, and delay by holding
        // each datagram in the deque until it is due. The 2 ms receive timeout lets the loop
        // release due datagrams and notice `stop` when nothing arrives.
        auto receiver = [&](Side& self, Wire::Direction opens, unsigned seed) {
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> chance(0, 1);
            std::uint8_t buffer[2048];
            std::deque<std::pair<double, Bytes>> delayed;
            while (!stop) {
                ssize_t n = ::recv(self.fd, buffer, sizeof buffer, 0);
                // A timed-out recv returns -1 and adds nothing.
                if (n > 0 && chance(random) >= loss) delayed.emplace_back(bulkNow() + oneWay, Bytes(buffer, buffer + n));
                while (!delayed.empty() && delayed.front().first <= bulkNow()) {
                    // A datagram that does not open is dropped without a trace.
                    if (auto opened = Wire::open(delayed.front().second, key, opens))
                        self.channel->handle(opened->header.type, opened->payload, bulkNow());
                    delayed.pop_front();
                }
            }
        };
        // Fixed seeds make each side's loss pattern the same from run to run.
        std::thread rxA(receiver, std::ref(a), Wire::Direction::fromHost, 1u);
        std::thread rxB(receiver, std::ref(b), Wire::Direction::toHost, 2u);
        auto started = std::chrono::steady_clock::now();
        a.channel->offer(BulkKind::file, BulkFormat::opaque, source, "bench", bulkNow());
        // Ticks every 20 ms, as the runtime does, for at most five minutes.
        while (!done && std::chrono::steady_clock::now() - started < std::chrono::minutes(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            a.channel->tick(bulkNow());
            b.channel->tick(bulkNow());
        }
        // Counted from just before the offer, so hashing the source is part of the time.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.counters["finalRate"] = a.channel->sendRate();
        // With an allowance of 10 s and a transfer that took 12.5 s, ofRamp is 0.8.
        state.counters["ofRamp"] = allowance / seconds;
        // The receivers are joined before the channels are reset, so no handle call runs during a
        // reset.
        stop = true;
        rxA.join();
        rxB.join();
        a.channel->reset();
        b.channel->reset();
        BulkChannel::drainVerification();
        ::close(a.fd);
        ::close(b.fd);
        if (!done) state.SkipWithError("not delivered within five minutes");
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
}
BENCHMARK(channelGoodput)
    ->ArgNames({"MiB", "lossPct", "delayMs"})
    ->Args({256, 0, 0})
    ->Args({256, 0, 150})
    ->Args({8, 5, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Sends the same file over one loopback TCP connection. A thread connects and writes it in 256 KiB
// blocks, while this thread accepts and copies to the inbox until the sender closes.
void tcpGoodput(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    const fs::path source = sourceFile(size);
    for (auto _ : state) {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t len = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);
        ::listen(listener, 1);
        auto started = std::chrono::steady_clock::now();
        // The listener is already listening, so this connect can finish before accept is called.
        std::thread sender([&] {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            int in = ::open(source.c_str(), O_RDONLY);
            std::vector<char> block(256 << 10);
            ssize_t n;
            // Partial writes are retried from the offset reached; a failed write counts as zero
            // bytes and is tried again.
            while ((n = ::read(in, block.data(), block.size())) > 0)
                for (ssize_t off = 0; off < n;) off += std::max<ssize_t>(0, ::write(fd, block.data() + off, std::size_t(n - off)));
            ::close(in);
            ::close(fd);
        });
        // Blocks until the sender thread connects.
        int connection = ::accept(listener, nullptr, nullptr);
        int out = ::open((workDir() / "inbox" / "tcp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> block(256 << 10);
        // read returns 0 once the sender closes its socket, which ends the copy.
        ssize_t n;
        while ((n = ::read(connection, block.data(), block.size())) > 0) (void)!::write(out, block.data(), std::size_t(n));
        ::close(out);
        sender.join();
        // The time includes connecting, opening the file and joining the sender, as the channel's
        // time includes its offer.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        ::close(connection);
        ::close(listener);
        fs::remove(workDir() / "inbox" / "tcp");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
}
BENCHMARK(tcpGoodput)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessavane
