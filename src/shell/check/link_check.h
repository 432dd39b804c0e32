#pragma once

// The six-row diagnostic that says whether this computer reaches the PC and
// whether the PC accepts what it sends. Rows fill one after another with a
// pause before each result, so the user sees the check move; it ends with a
// verdict naming the first thing that failed. It never changes the
// configuration or the running pipeline: with the pipeline talking to the
// same PC with the same key it reads the live link, else it probes with a
// sender of its own. State lives on the main thread; the name lookup and the
// waits for answers run on a worker and report back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/config.h"
#include "features/devices/bridge/device_bridge.h"
#include "shell/feature/change_signal.h"
#include "shell/feature/feature_status.h"
#include "shell/loop/main_loop.h"

namespace tessavane {

class BridgeRuntime;
class SerialQueue;

namespace CheckRow {
enum class State { pending, running, ok, failed };
}

class LinkCheck : public std::enable_shared_from_this<LinkCheck> {
public:
    static constexpr auto pause = std::chrono::milliseconds(260);
    static constexpr auto liveDeadline = std::chrono::milliseconds(3500);
    static constexpr auto liveFreshness = std::chrono::milliseconds(3000);
    static constexpr auto directDeadline = std::chrono::milliseconds(3000);
    static constexpr auto poll = std::chrono::milliseconds(200);

    struct Row {
        int id = 0;
        std::string title;
        CheckRow::State state = CheckRow::State::pending;
        std::string detail;
        std::optional<std::string> explanation;
    };

    struct Answered {
        double rttMs = 0;
        std::uint64_t received = 0;
        std::uint64_t lost = 0;
    };
    struct Failed {
        std::string why;
    };
    struct Silent {};
    using ProbeResult = std::variant<Answered, Failed, Silent>;

    static std::shared_ptr<LinkCheck> create(std::shared_ptr<MainLoop> loop);
    ~LinkCheck();

    // Starts a run and returns at once.
    void run(const Config& config, std::shared_ptr<BridgeRuntime> live, std::optional<DeviceBridge::Status> devices);
    void cancel();
    void clear();

    const std::vector<Row>& rows() const { return rows_; }
    bool running() const { return running_; }
    bool finished() const { return finished_; }
    const std::optional<std::string>& verdict() const { return verdict_; }
    Tone verdictTone() const { return verdictTone_; }
    // Fires after every change of the fields above.
    ChangeSignal& changed() { return changed_; }

    // The card above the rows once there is a verdict.
    std::optional<FeatureStatus> verdictStatus(const Config& config) const;

    static std::vector<Row> blank();
    // The host itself when it is a literal address, else its first address by name lookup. Blocks.
    static std::optional<std::string> resolve(const std::string& host);
    // Blocks until a fresh pong of the runtime's link or the deadline; `cancelled` stops it early (Silent).
    static ProbeResult waitForLivePong(const BridgeRuntime& runtime, const std::atomic<bool>& cancelled);
    static ProbeResult probeDirect(const Config& config, const std::string& host, std::uint32_t port,
                                   const std::atomic<bool>& cancelled);
    static std::string firstFailureHeadline(const Row& row);

private:
    struct Run;
    explicit LinkCheck(std::shared_ptr<MainLoop> loop);

    // After the pause: replaces state, detail and explanation of the row, then goes on.
    void set(const std::shared_ptr<Run>& run, int id, CheckRow::State state, std::string detail,
             std::optional<std::string> explanation, std::function<void()> next);
    void mark(int id, CheckRow::State state);
    void failRest(int from);
    // Work on the worker; its result back on the main thread while the run is current.
    template <class T>
    void offMain(const std::shared_ptr<Run>& run, std::function<T()> work, std::function<void(T)> then);
    void perform(const std::shared_ptr<Run>& run);
    void packets(const std::shared_ptr<Run>& run, const std::string& host, std::uint16_t port);
    void afterPackets(const std::shared_ptr<Run>& run, ProbeResult result, const std::string& host, std::uint16_t port);
    void audioAndDevices(const std::shared_ptr<Run>& run);
    void finish(const std::shared_ptr<Run>& run, std::string verdict, Tone tone);
    void judge(const std::shared_ptr<Run>& run);
    bool current(const std::shared_ptr<Run>& run) const { return run && run == run_; }

    std::shared_ptr<MainLoop> loop_;
    std::vector<Row> rows_ = blank();
    bool running_ = false;
    bool finished_ = false;
    std::optional<std::string> verdict_;
    Tone verdictTone_ = Tone::neutral;
    std::shared_ptr<Run> run_;
    std::unique_ptr<MainTimer> pauseTimer_;
    ChangeSignal changed_;
    std::unique_ptr<SerialQueue> worker_;
};

}  // namespace tessavane
