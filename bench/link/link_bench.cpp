// The sender's send path: hellos and audio through seal and send to a
// loopback socket, beside a bare sendto() loop of datagrams of the same size,
// and the heap allocations each send makes (payload and sealed datagram only).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/link/sender.h"
#include "core/wire/link_payloads.h"
#include "support/allocation_counter.h"
#include "support/loopback_sink.h"

namespace {

using namespace tessavane;

// Takes the datagrams and never reads them.
using Sink = bench::LoopbackSink;

std::shared_ptr<Sender> senderTo(const Sink& sink) {
    SenderOptions options;
    options.print = [](const std::string&) {};
    auto sender = Sender::create({"127.0.0.1", sink.port()}, Bytes(32, 0x21), "Benchmark Rig", options);
    sender->start();
    return sender;
}

void BM_SenderHello(benchmark::State& state) {
    Sink sink;
    auto sender = senderTo(sink);
    const auto before = testing::allocationCount();
    for (auto _ : state) sender->sendHello();
    state.counters["allocs_per_send"] = double(testing::allocationCount() - before) / double(state.iterations());
    state.counters["hellos_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    sender->stop();
}

void BM_SenderAudio(benchmark::State& state) {
    Sink sink;
    auto sender = senderTo(sink);
    const Bytes opus(std::size_t(state.range(0)), 0x5A);
    const auto before = testing::allocationCount();
    for (auto _ : state) sender->sendAudio(opus);
    state.counters["allocs_per_send"] = double(testing::allocationCount() - before) / double(state.iterations());
    sender->stop();
}

// The floor: a connected socket and sendto() of a ready datagram as long as a sealed hello.
void BM_BareSendto(benchmark::State& state) {
    Sink sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const Bytes datagram(Wire::kSealedOverhead + Wire::helloPayload(0, "Benchmark Rig").size(), 0x42);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                          reinterpret_cast<const sockaddr*>(&sink.address), sizeof sink.address));
    }
    state.counters["datagrams_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ::close(fd);
}

BENCHMARK(BM_SenderHello);
BENCHMARK(BM_SenderAudio)->Arg(80)->Arg(400);
BENCHMARK(BM_BareSendto);

}  // namespace
