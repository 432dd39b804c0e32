/*
 * Runs a step-by-step check of the link to the configured peer, shown as six rows and a final
 * verdict. Blocking work, name lookup and probing, runs on a serial worker queue through offMain,
 * and each result comes back on the main loop. set updates a row only after a `pause` timer and
 * then calls the next step, so rows fill in one by one: perform, packets, afterPackets,
 * audioAndDevices, judge, finish. Every callback carries its shared Run and checks current(run),
 * so after a cancel, clear or new run the older callbacks do nothing.
 */
#include "shell/check/link_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <thread>

#include "core/config/config_error.h"
#include "core/link/sender.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "pairing/pairing.h"
#include "text/l.h"

namespace tessavane {

using State = CheckRow::State;

// One run's state, shared by all its callbacks; cancelled is set on the main loop and read on the
// worker thread.
struct LinkCheck::Run {
    Config config;
    std::shared_ptr<BridgeRuntime> live;  // only when the live link counts
    std::optional<DeviceBridge::Status> devices;
    std::atomic<bool> cancelled{false};
};

namespace {

// Row titles indexed by row id: 0 resolve, 1 packets, 2 keys, 3 accepts, 4 audio, 5 devices.
constexpr std::string_view kTitleKeys[] = {
    L::key("check.row.resolve"), L::key("check.row.packets"), L::key("check.row.keys"),
    L::key("check.row.accepts"), L::key("check.row.audio"),   L::key("check.row.devices"),
};

// Falls back to the localized none text when Pairing::fingerprint gives no fingerprint, for
// example for an unusable key.
std::string fingerprintOrNone(const std::string& psk) {
    return Pairing::fingerprint(psk).value_or(L::t("unit.none"));
}

// A numeric IPv4 or IPv6 address is passed through by resolve without a lookup.
bool isAddressLiteral(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Sleeps in short steps so a cancelled run stops soon; false once cancelled.
bool sleepUnlessCancelled(std::chrono::milliseconds span, const std::atomic<bool>& cancelled) {
    // Each nap lasts at most 20 ms and is cut short at the end, so a 50 ms span sleeps 20, 20 and
    // then about 10.
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (cancelled) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), end - std::chrono::steady_clock::now()));
    }
    return !cancelled;
}

}  // namespace

// Owned by a shared_ptr from the start, which weak_from_this in run, set and offMain relies on.
std::shared_ptr<LinkCheck> LinkCheck::create(std::shared_ptr<MainLoop> loop) {
    return std::shared_ptr<LinkCheck>(new LinkCheck(std::move(loop)));
}

LinkCheck::LinkCheck(std::shared_ptr<MainLoop> loop)
    : loop_(std::move(loop)), worker_(std::make_unique<SerialQueue>("tessavane.check")) {}

// Flags the run so worker work in progress skips its result, then drops the pending row timer
// before the worker queue.
LinkCheck::~LinkCheck() {
    if (run_) run_->cancelled = true;
    pauseTimer_.reset();
    worker_.reset();
}

// Six pending rows with empty details, ids 0 to 5, titled from kTitleKeys.
std::vector<LinkCheck::Row> LinkCheck::blank() {
    std::vector<Row> rows;
    for (int id = 0; id < 6; ++id) rows.push_back(Row{id, L::t(kTitleKeys[id]), State::pending, "", std::nullopt});
    return rows;
}

// Flagging the old Run stops its worker work, and dropping run_ makes current(run) false for every
// queued callback. changed_ fires only if a run was going.
void LinkCheck::cancel() {
    if (run_) run_->cancelled = true;
    run_.reset();
    pauseTimer_.reset();
    if (running_) {
        running_ = false;
        changed_.fire();
    }
}

// Unlike cancel, this always fires changed_, because the rows and the verdict are reset too.
void LinkCheck::clear() {
    cancel();
    rows_ = blank();
    verdict_.reset();
    verdictTone_ = Tone::neutral;
    finished_ = false;
    changed_.fire();
}

void LinkCheck::run(const Config& config, std::shared_ptr<BridgeRuntime> live,
                    std::optional<DeviceBridge::Status> devices) {
    // The old run is cancelled first so none of its delayed callbacks can write into the fresh
    // rows.
    cancel();
    rows_ = blank();
    verdict_.reset();
    verdictTone_ = Tone::neutral;
    finished_ = false;
    running_ = true;
    changed_.fire();

    auto run = std::make_shared<Run>();
    run->config = config;
    run->devices = std::move(devices);
    // The live runtime is used only when it has a capture device and checks the same target and
    // key as this config; otherwise the packets step probes with a sender of its own.
    if (live && live->captureDeviceName()) {
        const auto liveConfig = live->config();
        if (liveConfig.target == config.target && liveConfig.psk == config.psk) run->live = std::move(live);
    }
    run_ = run;
    std::weak_ptr<LinkCheck> weak = weak_from_this();
    // Starts on a later main-loop turn, after listeners have seen the blank rows; by then the run
    // may already have been replaced.
    loop_->post([weak, run] {
        if (auto check = weak.lock())
            if (check->current(run)) check->perform(run);
    });
}

// Applies the row change and then calls next, both only after `pause`. pauseTimer_ holds a single
// timer, so the steps chain because each next is called from inside the timer that set it.
void LinkCheck::set(const std::shared_ptr<Run>& run, int id, State state, std::string detail,
                    std::optional<std::string> explanation, std::function<void()> next) {
    std::weak_ptr<LinkCheck> weak = weak_from_this();
    pauseTimer_ = loop_->after(pause, [weak, run, id, state, detail = std::move(detail),
                                       explanation = std::move(explanation), next = std::move(next)] {
        auto check = weak.lock();
        if (!check || !check->current(run)) return;
        for (auto& row : check->rows_) {
            if (row.id != id) continue;
            row.state = state;
            row.detail = detail;
            row.explanation = explanation;
            break;
        }
        check->changed_.fire();
        next();
    });
}

// Sets a row's state at once, without the pause, to show a step as running.
void LinkCheck::mark(int id, State state) {
    for (auto& row : rows_)
        if (row.id == id) {
            row.state = state;
            break;
        }
    changed_.fire();
}

// Fails every row from id `from` onward as not checked, once an early failure makes the later
// steps pointless.
void LinkCheck::failRest(int from) {
    for (auto& row : rows_)
        if (row.id >= from) {
            row.state = State::failed;
            row.detail = L::t("check.notChecked");
        }
    changed_.fire();
}

// Only weak references to the check and the loop are captured, so queued work keeps neither alive.
// Work is skipped for a cancelled run, and its result is dropped when the check or loop is gone or
// the run is no longer current.
template <class T>
void LinkCheck::offMain(const std::shared_ptr<Run>& run, std::function<T()> work, std::function<void(T)> then) {
    std::weak_ptr<LinkCheck> weak = weak_from_this();
    std::weak_ptr<MainLoop> loop = loop_;
    worker_->post([weak, loop, run, work = std::move(work), then = std::move(then)] {
        if (run->cancelled) return;
        T result = work();
        if (auto main = loop.lock())
            main->post([weak, run, result = std::move(result), then] {
                auto check = weak.lock();
                if (check && check->current(run)) then(result);
            });
    });
}

// A stale run is ignored; otherwise this records the verdict and ends the run, leaving the rows as
// they are.
void LinkCheck::finish(const std::shared_ptr<Run>& run, std::string verdict, Tone tone) {
    if (!current(run)) return;
    verdict_ = std::move(verdict);
    verdictTone_ = tone;
    running_ = false;
    finished_ = true;
    run_.reset();
    changed_.fire();
}

// A config without a usable endpoint fails row 0 and every later row at once; otherwise the host
// is resolved on the worker.
void LinkCheck::perform(const std::shared_ptr<Run>& run) {
    Endpoint endpoint;
    try {
        endpoint = run->config.endpointParts();
    } catch (const ConfigError&) {
        set(run, 0, State::failed, L::t("check.noAddress"), L::t("check.noAddress.why"), [this, run] {
            failRest(1);
            finish(run, L::t("check.verdict.noAddress"), Tone::bad);
        });
        return;
    }
    mark(0, State::running);
    const auto host = endpoint.host;
    const auto port = endpoint.port;
    offMain<std::optional<std::string>>(
        run, [host] { return resolve(host); },
        [this, run, host, port](std::optional<std::string> address) {
            if (!address) {
                set(run, 0, State::failed, L::t("check.unresolved"), L::t("check.unresolved.why", host), [this, run] {
                    failRest(1);
                    finish(run, L::t("check.verdict.unresolved"), Tone::bad);
                });
                return;
            }
            set(run, 0, State::ok, *address, std::nullopt, [this, run, host, port] { packets(run, host, port); });
        });
}

// Waits for a pong on the live link when run->live is set, else probes from a temporary sender.
void LinkCheck::packets(const std::shared_ptr<Run>& run, const std::string& host, std::uint16_t port) {
    mark(1, State::running);
    offMain<ProbeResult>(
        run,
        [run, host, port]() -> ProbeResult {
            if (run->live) return waitForLivePong(*run->live, run->cancelled);
            return probeDirect(run->config, host, port, run->cancelled);
        },
        [this, run, host, port](ProbeResult result) { afterPackets(run, std::move(result), host, port); });
}

void LinkCheck::afterPackets(const std::shared_ptr<Run>& run, ProbeResult result, const std::string& host,
                             std::uint16_t port) {
    const auto fingerprint = fingerprintOrNone(run->config.psk);
    auto next = [this, run] { audioAndDevices(run); };
    // An answer passes rows 1 and 2 and judges row 3 by the packets received, while a failure or
    // silence fails all three. Each row is set inside the previous row's callback, one pause
    // apart, and every path goes on to audioAndDevices.
    if (const auto* answered = std::get_if<Answered>(&result)) {
        const Answered a = *answered;
        set(run, 1, State::ok, L::milliseconds(a.rttMs), std::nullopt, [this, run, a, fingerprint, next] {
            set(run, 2, State::ok, fingerprint, std::nullopt, [this, run, a, next] {
                if (a.received > 0) {
                    // Loss as a percent of all packets counted, so 95 received and 5 lost give
                    // 5.0; it is only computed when something arrived, so the divisor is never
                    // zero.
                    const double loss = double(a.lost) * 100.0 / double(a.received + a.lost);
                    set(run, 3, State::ok,
                        L::t("check.stream.detail", L::plural("packets", (long long)a.received), L::percent(loss, 1)),
                        std::nullopt, next);
                } else {
                    set(run, 3, State::failed, L::plural("packets", 0), L::t("check.stream.none.why"), next);
                }
            });
        });
    } else if (const auto* failed = std::get_if<Failed>(&result)) {
        set(run, 1, State::failed, failed->why, std::nullopt, [this, run, next] {
            set(run, 2, State::failed, L::t("check.notChecked"), std::nullopt,
                [this, run, next] { set(run, 3, State::failed, L::t("unit.none"), std::nullopt, next); });
        });
    } else {
        const auto portText = L::number(port, 0);
        set(run, 1, State::failed, L::t("check.silent"), L::t("check.silent.why", host, portText, portText),
            [this, run, fingerprint, next] {
                set(run, 2, State::failed, L::t("check.notChecked"), L::t("check.keys.unproven.why", fingerprint),
                    [this, run, next] { set(run, 3, State::failed, L::t("unit.none"), std::nullopt, next); });
            });
    }
}

// Row 4 is always left pending with a fixed note. Row 5 uses the device status passed to run:
// pending when the gamepad setting is not true or no device is selected, failed when none is
// listed or any listed device's attach went unacknowledged, ok otherwise.
void LinkCheck::audioAndDevices(const std::shared_ptr<Run>& run) {
    set(run, 4, State::pending, L::t("check.audio.notInProtocol"), L::t("check.audio.why"), [this, run] {
        const auto& config = run->config;
        State state;
        std::string detail;
        std::optional<std::string> explanation;
        std::vector<const DeviceBridge::DeviceStatus*> listed;
        if (run->devices)
            for (const auto& d : run->devices->devices) listed.push_back(&d);
        // Joins product names with ", " for the row detail.
        auto names = [](const std::vector<const DeviceBridge::DeviceStatus*>& devices) {
            std::string joined;
            for (const auto* d : devices) joined += (joined.empty() ? "" : ", ") + d->product;
            return joined;
        };
        if (config.gamepad != true) {
            state = State::pending;
            detail = L::t("check.devices.off");
        } else if (config.selectedDevices().empty()) {
            state = State::pending;
            detail = L::t("check.devices.none");
            explanation = L::t("check.devices.none.why");
        } else if (listed.empty()) {
            state = State::failed;
            detail = L::t("check.devices.absent");
            explanation = L::t("check.devices.absent.why");
        } else {
            std::vector<const DeviceBridge::DeviceStatus*> silent;
            for (const auto* d : listed)
                if (!d->attachAcknowledged) silent.push_back(d);
            if (silent.empty()) {
                state = State::ok;
                detail = L::t("check.devices.ok", names(listed));
            } else {
                state = State::failed;
                detail = L::t("check.devices.silent", names(silent));
                explanation = L::t("check.devices.silent.why");
            }
        }
        set(run, 5, state, detail, explanation, [this, run] { judge(run); });
    });
}

// The verdict comes from the first failed row in id order; pending rows do not count, so row 4
// never blocks an ok verdict.
void LinkCheck::judge(const std::shared_ptr<Run>& run) {
    for (const auto& row : rows_)
        if (row.state == State::failed) return finish(run, firstFailureHeadline(row), Tone::bad);
    finish(run, L::t("check.verdict.ok"), Tone::ok);
}

// Row 4 has no headline of its own and falls back to its title.
std::string LinkCheck::firstFailureHeadline(const Row& row) {
    switch (row.id) {
        case 0: return L::t("check.verdict.unresolved");
        case 1: return L::t("check.verdict.noAnswer");
        case 2: return L::t("check.verdict.keys");
        case 3: return L::t("check.verdict.audio");
        case 5: return L::t("check.verdict.devices");
        default: return row.title;
    }
}

// Nothing until a run has finished. An ok tone maps to live and any other tone to error, and an ok
// detail names the peer when the config has one.
std::optional<FeatureStatus> LinkCheck::verdictStatus(const Config& config) const {
    if (!verdict_) return std::nullopt;
    FeatureStatus status;
    const bool ok = verdictTone_ == Tone::ok;
    status.state = ok ? FeatureState::live : FeatureState::error;
    status.tone = verdictTone_;
    status.headline = *verdict_;
    if (!ok)
        status.detail = L::t("check.result.failed");
    else if (config.peerName)
        status.detail = L::t("check.result.peer", *config.peerName);
    else
        status.detail = L::t("check.result.generic");
    return status;
}

// Runs on the worker thread. Only the first address getaddrinfo gives is used, IPv4 or IPv6,
// written numerically; any lookup or formatting failure gives nothing.
std::optional<std::string> LinkCheck::resolve(const std::string& host) {
    if (isAddressLiteral(host)) return host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || !results) return std::nullopt;
    char buffer[1025];
    const int status = getnameinfo(results->ai_addr, results->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(results);
    if (status != 0) return std::nullopt;
    return std::string(buffer);
}

// Counts only a pong newer than liveFreshness, so one from before the check does not pass. A
// missing sender is waited for, and a cancel or the deadline gives Silent.
LinkCheck::ProbeResult LinkCheck::waitForLivePong(const BridgeRuntime& runtime, const std::atomic<bool>& cancelled) {
    const auto deadline = std::chrono::steady_clock::now() + liveDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto sender = runtime.sender()) {
            const auto snapshot = sender->snapshot();
            if (snapshot.pong && snapshot.rtt && Sender::WallClock::now() - *snapshot.pong < liveFreshness)
                return Answered{*snapshot.rtt, snapshot.received, snapshot.lost};
        }
        if (!sleepUnlessCancelled(poll, cancelled)) return Silent{};
    }
    return Silent{};
}

LinkCheck::ProbeResult LinkCheck::probeDirect(const Config& config, const std::string& host, std::uint32_t port,
                                              const std::atomic<bool>& cancelled) {
    const auto key = crypto::base64Decode(config.psk);
    // A bad key or port is reported as Failed, not Silent, because no packet was ever sent.
    if (!key || key->size() != 32) return Failed{ConfigError(ConfigError::Kind::badKey).what()};
    if (port == 0 || port > 65535) return Failed{L::t("check.badPort")};
    std::shared_ptr<Sender> sender;
    try {
        sender = Sender::create(LinkEndpoint{host, std::uint16_t(port)}, *key, config.name);
        sender->start();
    } catch (const std::exception& error) {
        if (sender) sender->stop();
        return Failed{error.what()};
    }
    const auto deadline = std::chrono::steady_clock::now() + directDeadline;
    // One hello goes out now, and another on every fifth poll while no pong has come (polls 5, 10,
    // 15). The loop ends on an answer, the deadline or a cancel.
    sender->sendHello();
    int polls = 1;
    ProbeResult result = Silent{};
    if (sleepUnlessCancelled(poll, cancelled)) {
        for (;;) {
            const auto snapshot = sender->snapshot();
            if (snapshot.pong && snapshot.rtt) {
                result = Answered{*snapshot.rtt, snapshot.received, snapshot.lost};
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            if (polls % 5 == 0) sender->sendHello();
            ++polls;
            if (!sleepUnlessCancelled(poll, cancelled)) break;
        }
    }
    // Reached on every path after a successful start, so the temporary sender never outlives the
    // probe.
    sender->stop();
    return result;
}

}  // namespace tessavane
