// How long an input report takes from reaching the bridge to arriving at the
// PC's socket on loopback, beside sealing and sending the same bytes by hand:
// the difference is what the bridge and the sender add. Median and 99th
// percentile are reported as counters. And what the once-a-second scan costs,
// beside making one ICU collator.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include <unicode/coll.h>

#include "core/link/sender.h"
#include "core/wire/device_channel.h"
#include "core/wire/seal.h"
#include "features/devices/bridge/device_bridge.h"
#include "features/devices/hid_identity.h"
#include "platform/fake/fake_hid.h"
#include "support/loopback_sink.h"

namespace {

using namespace tessavane;
using Clock = std::chrono::steady_clock;

using Sink = bench::LoopbackSink;

Bytes inputReport() {
    Bytes report(64, 0);
    report[0] = 0x01;
    report[8] = 0x08;
    return report;
}

// Each iteration times `send` until its datagram reaches the sink; the run
// ends with an error when one never does.
template <class Send>
void timeToSink(benchmark::State& state, Sink& sink, Send send) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        send();
        if (!sink.receive()) {
            state.SkipWithError("no datagram within a second");
            break;
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_BridgeInputToSocket(benchmark::State& state) {
    Sink sink;
    SenderOptions senderOptions;
    senderOptions.print = [](const std::string&) {};
    auto sender = Sender::create({"127.0.0.1", sink.port()}, Bytes(32, 0x21), "Benchmark Rig", senderOptions);
    sender->start();
    auto platform = std::make_shared<FakeHIDPlatform>();
    auto pad = FakeHIDDevice::dualSense(1, 0x100, 0, "B");
    platform->add(pad);
    DeviceBridge::Options options;
    options.platform = platform;
    options.makeHaptics = hapticPlayerFactory(nullptr);
    options.print = [](const std::string&) {};
    auto bridge = DeviceBridge::create(options);
    bridge->start(sender, true, {identityOf(*pad)});
    sink.drain();  // the attach

    const auto bytes = inputReport();
    timeToSink(state, sink, [&] { pad->deliverInput(bytes); });
    bridge->stop();
    sender->stop();
}

void BM_SealAndSendToSocket(benchmark::State& state) {
    Sink sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&sink.address), sizeof sink.address);
    const Bytes key(32, 0x21);
    const auto bytes = inputReport();
    std::uint32_t seq = 0;
    timeToSink(state, sink, [&] {
        const Wire::Header header{Wire::PacketType::deviceInput, Wire::Flags::none, 1, 2, seq};
        const auto datagram =
            Wire::seal(header, Wire::DeviceChannel::inputPayload(0, seq++, bytes), key, Wire::Direction::toHost);
        (void)::send(fd, datagram->data(), datagram->size(), 0);
    });
    ::close(fd);
}

// One scan of eight present devices, none chosen: enumeration, the list for
// the interface and its sort. The tick hands the scan to the bridge's thread;
// releaseAll waits on that thread, so it returns once the scan has run.
void BM_BridgeRescan(benchmark::State& state) {
    auto platform = std::make_shared<FakeHIDPlatform>();
    for (std::uint64_t i = 0; i < 8; ++i)
        platform->add(FakeHIDDevice::usb(i + 1, 0x1000 + std::int64_t(i), 0x2000, "Pad " + std::to_string(8 - i),
                                         {1, 5}, std::int64_t(i + 1) << 20));
    DeviceBridge::Options options;
    options.platform = platform;
    options.makeHaptics = hapticPlayerFactory(nullptr);
    options.print = [](const std::string&) {};
    auto bridge = DeviceBridge::create(options);
    bridge->start(nullptr, false, {});
    for (auto _ : state) {
        bridge->tick();
        bridge->releaseAll();
    }
    if (bridge->snapshot().available.size() != 8) state.SkipWithError("the scan did not list the devices");
    bridge->stop();
}

// The baseline: what a scan cost on its own before the collator was kept, one collator made for the sort.
void BM_CollatorCreation(benchmark::State& state) {
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en"), status));
        benchmark::DoNotOptimize(collator.get());
    }
}

}  // namespace

BENCHMARK(BM_BridgeRescan);
BENCHMARK(BM_CollatorCreation);
BENCHMARK(BM_BridgeInputToSocket)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_SealAndSendToSocket)->UseManualTime()->Iterations(20000);
