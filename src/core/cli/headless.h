#pragma once

// Headless mode: streams with no interface, a log on standard output, a
// statistics line every five seconds, mute toggled by SIGUSR1 and a clean
// stop on SIGINT, SIGTERM or SIGHUP.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cli/cli.h"
#include "core/config/endpoint.h"
#include "core/link/sender.h"

namespace tessavane {

class BridgeRuntime;
class SignalSource;

namespace CLI {

inline constexpr std::chrono::seconds statisticsInterval{5};

// The audio counts of the previous statistics line.
struct StatisticsCounts {
    std::uint64_t sent = 0;
    std::uint64_t bytes = 0;
};

// The statistics line for a snapshot taken at `now`, the peak since the last
// line, the mute state and whether the microphone is missing; `previous`
// moves on to the snapshot's counts.
std::string statisticsLine(const Sender::Snapshot& snapshot, float peak, bool muted, StatisticsCounts& previous,
                           Sender::WallClock::time_point now, bool microphoneLost = false);

// "tessavane: <device> → host:port, 32 kbit/s"; the device is "unit.none" when there is no capture.
std::string startLine(const std::optional<std::string>& deviceName, const Endpoint& endpoint, std::int64_t bitrate);

// Starts the runtime and streams until SIGINT, SIGTERM or SIGHUP, on an io_context main queue
// run by the calling thread. Gives the exit status: 0 after one of those, 1 when
// the configuration or the start fails.
int runHeadless(const std::shared_ptr<BridgeRuntime>& runtime, bool quiet,
                const Console& console = Console::standard());

// SIGUSR1 flips the mute of the runtime's sender and says so on standard
// output, then calls `onToggle`. Runs on the main queue; keep the source.
std::shared_ptr<SignalSource> installMuteSignal(const std::shared_ptr<BridgeRuntime>& runtime,
                                                std::function<void()> onToggle = {});

}  // namespace CLI
}  // namespace tessavane
