/*
 * AppModel is the main-thread model behind the interface and the FeatureHost for each feature. It
 * keeps the configuration, copies it into the runtime with mirrorConfig(), and starts, restarts or
 * stops the runtime as the feature switches, pairing and discovery require. Slow work runs on two
 * serial queues, and inBackground and runProbe post each result back to the main loop through weak
 * pointers. The call order is create() (which runs init()), then onLaunch(), then finish().
 * Between those, tick() refreshes features, logs state changes and retries a stalled pipeline. The
 * starting_, restarting_ and needsRestart_ flags are set when a start or restart is asked for and
 * cleared in its completion.
 */
#include "shell/model/app_model.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/one_line.h"
#include "common/utf8.h"
#include "core/cli/headless.h"
#include "core/cli/signal_source.h"
#include "core/discovery/receiver_discovery.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "discovery/discovery_tag.h"
#include "dispatch/serial_queue.h"
#include "features/clipboard/clipboard_surface.h"
#include "features/microphone/audio_devices.h"
#include "features/microphone/mic_probe.h"
#include "shell/check/link_check.h"
#include "shell/dbus/reveal.h"
#include "shell/model/report_log.h"
#include "text/l.h"

namespace tessavane {

namespace fs = std::filesystem;

namespace {

bool keyIs32Bytes(const std::string& psk) {
    // Any text that fails to decode, or decodes to a length other than 32 bytes, fails. A 32-byte
    // key is 44 base64 characters, including one padding sign.
    const auto key = crypto::base64Decode(psk);
    return key && key->size() == 32;
}

bool isTessavaneLink(const std::string& text) {
    // The scheme is compared case-insensitively. Text that PairingUrl cannot parse, or that has no
    // scheme, is not a link.
    const auto url = PairingUrl::from(text);
    if (!url || !url->scheme) return false;
    std::string scheme = *url->scheme;
    for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "tessavane";
}

// tessavane://settings and tessavane://pairing, as the desktop entry's actions open them.
std::optional<std::string> windowLink(const std::string& text) {
    std::string lower = text;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* window : {"settings", "pairing"})
        if (lower == std::string("tessavane://") + window) return std::string(window);
    return std::nullopt;
}

// Runs work on the caller's thread and gives back the text of what it threw, if anything.
std::optional<std::string> failureOf(const std::function<void()>& work) {
    // Only std::exception and its subclasses are caught and turned into text; anything else still
    // propagates.
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// The UI state file sits in the same directory as the log file.
fs::path defaultStateFile() { return logFilePath().parent_path() / "state.json"; }

std::string isoNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[32];
    // Gives UTC time to the second, in ISO form with a Z suffix. The buffer comfortably holds its
    // 20 characters.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

std::string systemVersion() {
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // Twelve is the length of "PRETTY_NAME=". One leading quote and the last character are
        // stripped. For example, PRETTY_NAME="X" becomes X, and the kernel name and release are
        // then appended after a comma.
        auto value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        utsname names{};
        if (uname(&names) == 0) value += std::string(", ") + names.sysname + " " + names.release;
        return value;
    }
    utsname names{};
    if (uname(&names) == 0) return std::string(names.sysname) + " " + names.release;
    // When there is no usable os-release and uname fails, the report shows the localised word for
    // none.
    return L::t("unit.none");
}

}  // namespace

std::shared_ptr<AppModel> AppModel::create(std::shared_ptr<BridgeRuntime> runtime, Options options) {
    // The model is owned by a shared_ptr before init() runs, so the weak_from_this() calls made
    // later (in onLaunch, saveSoon and the background helpers) have an owner to refer to.
    std::shared_ptr<AppModel> model(new AppModel(std::move(runtime), std::move(options)));
    model->init();
    return model;
}

// Options may supply the autostart environment, log file and state file; each falls back to the
// current environment or the default path. Pipeline work and tools (the probe and revealing the
// log) have separate serial queues, so a long probe does not hold up a start.
AppModel::AppModel(std::shared_ptr<BridgeRuntime> runtime, Options options)
    : loop_(options.loop),
      options_(std::move(options)),
      runtime_(std::move(runtime)),
      config_(runtime_->config()),
      launchAgent_(options_.autostart ? *options_.autostart : LaunchAgentEnvironment::current()),
      logFile_(options_.logFile ? *options_.logFile : logFilePath()),
      stateFile_(options_.stateFile ? *options_.stateFile : defaultStateFile()),
      pipelineQueue_(std::make_unique<SerialQueue>("tessavane.pipeline")),
      toolQueue_(std::make_unique<SerialQueue>("tessavane.tools")) {}

// A check records the not-bundled message as its last error.
void Updater::checkNow() { lastError_ = L::t("update.notBundled.short"); }

void AppModel::init() {
    // Order matters here. The remembered pane loads first. The language is selected before
    // makeFeatures runs, so features are built with the chosen strings. The audio system is filled
    // in before features are made.
    loadState();
    updater_ = std::make_unique<Updater>(config_.autoUpdate.value_or(true));
    L::select(app_language::fromSetting(config_.language));
    linkCheck_ = LinkCheck::create(loop_);
    discovery_ = options_.discovery ? options_.discovery : ReceiverDiscovery::create();
    if (!options_.audio) options_.audio = platform::systemAudio();
    if (options_.makeFeatures) features_ = options_.makeFeatures(*this);
    // The flow lives inside the model and calls back only on the main thread.
    pairing_ = PairingFlow::create(loop_, {[this]() -> const Config& { return config_; },
                                           [this](const Pairing::Payload& payload, PairingFlow::Source source) {
                                               applyPairing(payload, source);
                                           }});
}

AppModel::~AppModel() {
    // Timers go first, so no tick or delayed save runs while the members below are torn down.
    uiTimer_.reset();
    saveTimer_.reset();
    if (pairing_) pairing_->stop();
    if (linkCheck_) linkCheck_->cancel();
    // The background queues end first, then the features, which may still
    // ask their host (and so every other member) while they go.
    pipelineQueue_.reset();
    toolQueue_.reset();
    features_.clear();
}

void AppModel::log(const std::string& line) const {
    // One event, one line, whatever names it carries.
    const auto oneLine = oneLineText(line);
    if (options_.log)
        options_.log(oneLine);
    else
        std::cout << oneLine << std::endl;
}

// ---------------------------------------------------------------- lifecycle

void AppModel::onLaunch() {
    // Devices are read before the features start, so the microphone card sees the current list.
    refreshDevices();
    if (launchAgent_.repair()) log("tessavane: start at login now runs " + launchAgent_.environment().executable.string());
    if (options_.installMuteSignal) {
        std::weak_ptr<AppModel> weak = weak_from_this();
        muteSignal_ = CLI::installMuteSignal(runtime_, [weak] {
            if (auto model = weak.lock()) model->tick();
        });
    }
    startDiscovery();
    std::weak_ptr<AppModel> weak = weak_from_this();
    uiTimer_ = loop_->every(uiInterval, [weak] {
        if (auto model = weak.lock()) model->tick();
    });
    // Set before the features start, because followFeatureSwitches() only starts the pipeline once
    // launched_ is true.
    launched_ = true;
    for (auto& feature : features_) feature->start();
    // The microphone's card starts the pipeline when it is on; the link is
    // also wanted by the other cards when it is off.
    if (paired()) startPipeline();
}

void AppModel::tick() {
    if (!popoverOpen_) {
        // While the popover is closed, only every idleFires-th call does any work; the other calls
        // just count.
        if (++idleTick_ < idleFires) return;
        idleTick_ = 0;
    }
    for (auto& feature : features_) feature->refresh();
    logSummaryIfChanged();
    retryPipelineIfStalled();
    // Counts only the passes that got through the idle gate. A deviceRefreshEvery of 3 would
    // re-read devices on the 3rd, 6th and 9th passes.
    if (++deviceRefreshTick_ > deviceRefreshEvery - 1) {
        deviceRefreshTick_ = 0;
        refreshDevices();
    }
}

void AppModel::setPopoverOpen(bool open) {
    if (open == popoverOpen_) return;
    popoverOpen_ = open;
    if (open) {
        // Opening resets the idle count and refreshes at once, so the popover never shows a status
        // left over from the slow idle cadence.
        idleTick_ = 0;
        tick();
    }
    emitChanged();
}

void AppModel::saveSoon() {
    // Dropping the earlier timer makes a burst of edits save only once, saveDelay after the last
    // edit.
    saveTimer_.reset();
    std::weak_ptr<AppModel> weak = weak_from_this();
    saveTimer_ = loop_->after(saveDelay, [weak] {
        if (auto model = weak.lock()) model->saveNow();
    });
}

void AppModel::saveNow() {
    // Only cleared here, never from inside its own firing's handle.
    auto pending = std::move(saveTimer_);
    try {
        config_.save(runtime_->configPath());
    } catch (const std::exception& error) {
        // A failed save is shown as a notice and goes no further.
        setNoticeText(L::t("config.saveFailed", error.what()));
    }
}

void AppModel::finish() {
    uiTimer_.reset();
    // A key derivation still running must not outlive the program's last steps.
    pairing_->stop();
    // Writes any edit still waiting on the save timer before the runtime stops.
    saveNow();
    linkCheck_->cancel();
    runtime_->stop();
    log("tessavane: interface finished");
}

void AppModel::stayQuitForTheSession() { launchAgent_.stayStopped(); }

void AppModel::refreshDevices() {
    auto list = AudioDevices::inputDevices(*options_.audio);
    // Observers are told only when the device list really changed.
    if (list == devices_) return;
    devices_ = std::move(list);
    emitChanged();
}

// ---------------------------------------------------------------- pipeline

bool AppModel::captureRuns() const { return runtime_->captureDeviceName().has_value(); }

// Pairing needs both a target address and a key that decodes to exactly 32 bytes.
bool AppModel::paired() const { return !config_.target.empty() && keyIs32Bytes(config_.psk); }

bool AppModel::microphoneWanted() const {
    // The microphone card's switch wins. Without that card, the stored setting is used, and it
    // counts as on when unset.
    if (auto* microphone = feature("microphone")) return microphone->isEnabled();
    return config_.microphone.value_or(true);
}

bool AppModel::linkWanted() const {
    // With no features, only the microphone decides. Otherwise any enabled feature keeps the link
    // wanted.
    if (features_.empty()) return microphoneWanted();
    return std::any_of(features_.begin(), features_.end(), [](const auto& f) { return f->isEnabled(); });
}

// A runtime that runs while the microphone is wanted but capture is not running does not count.
// That leaves retryPipelineIfStalled free to start it again.
bool AppModel::pipelineRuns() const { return runtime_->running() && (captureRuns() || !microphoneWanted()); }

void AppModel::followFeatureSwitches() {
    runtime_->setMicrophone(microphoneWanted());
    if (!linkWanted()) {
        // Nothing wants the link, so the runtime stops and no start is attempted.
        if (runtime_->running()) runtime_->stop();
        return;
    }
    // Before onLaunch, or while unpaired, only the microphone switch is passed on.
    if (launched_ && paired() && !runtime_->running()) startPipeline();
}

void AppModel::inBackground(SerialQueue& queue, std::function<std::optional<std::string>()> work,
                            std::function<void(AppModel&, std::optional<std::string>)> done) {
    // Both the model and the loop are held weakly. If either is gone by the time work finishes,
    // done is dropped rather than run on a dead model.
    std::weak_ptr<AppModel> weak = weak_from_this();
    std::weak_ptr<MainLoop> loop = loop_;
    queue.post([weak, loop, work = std::move(work), done = std::move(done)] {
        auto error = work();
        if (auto main = loop.lock())
            main->post([weak, error, done] {
                if (auto model = weak.lock()) done(*model, error);
            });
    });
}

void AppModel::startPipeline() {
    // starting_ keeps a second start from being queued while one is still in flight.
    if (starting_ || !linkWanted()) return;
    runtime_->setMicrophone(microphoneWanted());
    // Checked after the microphone switch is passed on, because pipelineRuns() depends on it.
    if (pipelineRuns()) return;
    starting_ = true;
    mirrorConfig();
    emitChanged();
    auto runtime = runtime_;
    // The runtime's stops() value is read here, on the main thread, and handed to startAsked along
    // with the request.
    const auto asked = runtime_->stops();
    inBackground(
        *pipelineQueue_,
        [runtime, asked] { return failureOf([&] { runtime->startAsked(asked); }); },
        [](AppModel& model, std::optional<std::string> error) {
            if (error)
                model.log("tessavane: pipeline did not start: " + *error);
            else
                model.retryEvery_ = retryFirst;
            model.noticeText_ = error;
            // Every start or restart flag clears here, so a start also satisfies a pending "needs
            // restart" mark.
            model.needsRestart_ = model.restarting_ = model.starting_ = false;
            model.emitChanged();
            model.tick();
        });
}

void AppModel::restartPipeline() {
    // Only an overlapping restart is refused. Setting starting_ as well makes startPipeline and
    // the retry pass stand aside until the restart ends.
    if (restarting_) return;
    runtime_->setMicrophone(microphoneWanted());
    if (!linkWanted()) {
        // Nothing runs: the next start takes the new settings.
        needsRestart_ = false;
        emitChanged();
        return;
    }
    restarting_ = starting_ = true;
    mirrorConfig();
    emitChanged();
    auto runtime = runtime_;
    const auto asked = runtime_->stops();
    inBackground(
        *pipelineQueue_,
        [runtime, asked] { return failureOf([&] { runtime->restartAsked(asked); }); },
        [](AppModel& model, std::optional<std::string> error) {
            model.noticeText_ = error;
            model.needsRestart_ = model.restarting_ = model.starting_ = false;
            model.emitChanged();
            model.tick();
        });
}

void AppModel::retryPipelineIfStalled() {
    // Applies only when paired, wanted, not already starting and not running.
    if (starting_ || !paired() || !linkWanted() || pipelineRuns()) return;
    if (++retryTick_ >= retryEvery_) {
        retryTick_ = 0;
        // The gap in ticks doubles after each attempt, up to retryMost. With a retryEvery_ of 2,
        // attempts come 2, then 4, then 8 ticks apart until the cap.
        retryEvery_ = std::min(retryEvery_ * 2, retryMost);
        startPipeline();
    }
}

void AppModel::applyDevice() {
    // With no capture running, the new device is simply used at the next start.
    if (!captureRuns()) return;
    auto runtime = runtime_;
    inBackground(
        *pipelineQueue_,
        [runtime] { return failureOf([&] { runtime->restartCapture(); }); },
        [](AppModel& model, std::optional<std::string> error) {
            // A success clears any earlier notice, because the error is nullopt then.
            model.setNoticeText(error);
            model.tick();
        });
}

// ---------------------------------------------------------------- configuration

void AppModel::mirrorConfig() { runtime_->setConfig(config_); }

void AppModel::setConfig(Config config) {
    // This is the host path for features. It does not schedule a save (the FeatureHost contract
    // leaves saveSoon to the feature), but it does apply the feature switches at once.
    config_ = std::move(config);
    mirrorConfig();
    followFeatureSwitches();
    emitChanged();
}

void AppModel::settingChanged(bool restart) {
    // Only marks that a restart is needed; nothing here restarts the pipeline.
    if (restart) needsRestart_ = true;
    mirrorConfig();
    saveSoon();
    emitChanged();
}

void AppModel::setTarget(const std::string& target) {
    config_.target = target;
    // Discovery follows the new target at once, before any restart.
    discovery_->setCurrentTarget(target);
    settingChanged(true);
}

void AppModel::setPsk(const std::string& psk) {
    config_.psk = psk;
    // The discovery tag is derived from the new key, so matching hosts by tag follows it straight
    // away.
    discovery_->setOwnTag(DiscoveryTag::tagForBase64Key(psk));
    settingChanged(true);
}

void AppModel::setNodeName(const std::string& name) {
    config_.name = name;
    settingChanged(true);
}

void AppModel::setBitrate(int bitrate) {
    config_.bitrate = bitrate;
    settingChanged(true);
}

void AppModel::setExpectedLossPercent(int percent) {
    config_.expectedLossPercent = percent;
    settingChanged(true);
}

void AppModel::setSendRate(std::optional<std::int64_t> rate) {
    config_.sendRate = rate;
    std::optional<double> asDouble;
    if (rate) asDouble = double(*rate);
    // An unset rate becomes an empty optional. The ceiling goes to the bulk channel live, so no
    // restart is needed.
    runtime_->bulk()->setStoredCeiling(BulkChannel::ceilingFromSendRate(asDouble));
    settingChanged(false);
}

void AppModel::setGain(double gain) {
    config_.gain = gain;
    mirrorConfig();
    // The gain reaches running capture directly, so this change does not mark a restart.
    runtime_->setCaptureGain(float(gain));
    saveSoon();
    emitChanged();
}

void AppModel::setTheme(const std::string& theme) {
    config_.theme = theme;
    settingChanged(false);
}

void AppModel::setLanguage(const std::string& language) {
    // An unset language counts as "system", so choosing "system" again does nothing.
    if (config_.language.value_or("system") == language) return;
    config_.language = language;
    L::select(app_language::fromSetting(config_.language));
    // Features recompute their status so headlines use the new strings. Link-check results and the
    // notice are cleared because they were written in the old language.
    for (auto& feature : features_) feature->refresh();
    linkCheck_->clear();
    noticeText_.reset();
    settingChanged(false);
}

void AppModel::setChecksForUpdates(bool on) {
    config_.autoUpdate = on;
    updater_->setAutomaticChecks(on);
    settingChanged(false);
}

std::string AppModel::inputDeviceSelector() const {
    if (!config_.inputDevice || config_.inputDevice->empty()) return "";
    const auto& wanted = *config_.inputDevice;
    // An exact uid wins. Otherwise AudioDevices::match may find a device for the stored text. An
    // empty result means the system default, or no device matched.
    for (const auto& device : devices_)
        if (device.uid == wanted) return wanted;
    if (auto found = AudioDevices::match(devices_, wanted)) return found->uid;
    return "";
}

void AppModel::setInputDeviceSelector(const std::string& selector) {
    // An empty selector is stored as unset, meaning the system default.
    config_.inputDevice = selector.empty() ? std::nullopt : std::optional<std::string>(selector);
    settingChanged(false);
    applyDevice();
}

void AppModel::setNoticeText(std::optional<std::string> text) {
    // Equal text, including no text on both sides, does not fire observers.
    if (text == noticeText_) return;
    noticeText_ = std::move(text);
    emitChanged();
}

void AppModel::setRevealPSK(bool reveal) {
    revealPSK_ = reveal;
    emitChanged();
}

void AppModel::setSelectedPane(std::string pane) {
    selectedPane_ = std::move(pane);
    storeState();
    emitChanged();
}

void AppModel::loadState() {
    std::ifstream in(stateFile_);
    // A missing or unreadable state file leaves the default pane.
    if (!in) return;
    try {
        const auto state = nlohmann::json::parse(in);
        // Only a string value is taken; any other type is ignored.
        if (state.contains("settingsPane") && state["settingsPane"].is_string())
            selectedPane_ = state["settingsPane"].get<std::string>();
    } catch (const std::exception&) {
        // A damaged state file only loses the remembered pane.
    }
}

void AppModel::storeState() const {
    nlohmann::json state = nlohmann::json::object();
    {
        std::ifstream in(stateFile_);
        if (in) {
            try {
                state = nlohmann::json::parse(in);
            } catch (const std::exception&) {
            }
        }
        if (!state.is_object()) state = nlohmann::json::object();
    }
    state["settingsPane"] = selectedPane_;
    std::error_code error;
    fs::create_directories(stateFile_.parent_path(), error);
    const auto temporary = stateFile_.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << state.dump(2) << "\n";
        // If writing the temporary file failed, the old file stays as it was.
        if (!out) return;
    }
    // Renaming over the old file means readers see either the old state or the new one, never a
    // half-written file. Failures here are ignored.
    fs::rename(temporary, stateFile_, error);
}

// ---------------------------------------------------------------- discovery and pairing

void AppModel::startDiscovery() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    // Discovery callbacks hold the model weakly, so they do nothing after it is gone.
    discovery_->setOnRetarget([weak](const std::string& target) {
        if (auto model = weak.lock()) model->followHost(target);
    });
    discovery_->setOnUpdate([weak] {
        if (auto model = weak.lock()) model->emitChanged();
    });
    syncDiscovery();
    discovery_->start();
}

void AppModel::syncDiscovery() {
    discovery_->setCurrentTarget(config_.target);
    discovery_->setOwnTag(DiscoveryTag::tagForBase64Key(config_.psk));
}

void AppModel::followHost(const std::string& to) {
    // A report of the host already targeted changes nothing.
    if (to == config_.target) return;
    const auto old = config_.target;
    config_.target = to;
    discovery_->setCurrentTarget(to);
    mirrorConfig();
    // Saved at once rather than after the debounce, so the new address survives even if the
    // program ends soon after.
    saveNow();
    noticeText_ = old.empty() ? L::t("discovery.found", to) : L::t("discovery.moved", to);
    log("tessavane: host matched by tag at " + to + " (was " + (old.empty() ? std::string("—") : old) + ")");
    needsRestart_ = true;
    emitChanged();
    // Restarts only when something can use the new address: a running runtime, or a complete
    // pairing.
    if (runtime_->running() || paired()) restartPipeline();
}

void AppModel::apply(const Pairing::Payload& payload) {
    // The target, key and peer name all come from the payload, and the configuration is marked as
    // paired.
    config_.target = payload.target();
    config_.psk = payload.psk;
    config_.peerName = payload.machineName;
    config_.paired = true;
    mirrorConfig();
    saveNow();
    needsRestart_ = true;
    // The tag and target given to discovery are re-derived from the new key and address.
    syncDiscovery();
    emitChanged();
    restartPipeline();
}

void AppModel::applyPairing(const Pairing::Payload& payload, PairingFlow::Source source) {
    apply(payload);
    // Only pairings that came in through a link get a notice and a log line.
    if (source != PairingFlow::Source::link) return;
    setNoticeText(L::t("pair.applied", payload.machineName, payload.target()));
    log("tessavane: " + L::t("pair.applied", payload.machineName, payload.target()));
}

bool AppModel::openPairingLink(const std::string& link) {
    const auto result = Pairing::parse(link);
    // Anything other than a payload, such as a parse failure, is rejected without opening a
    // window.
    const auto* payload = std::get_if<Pairing::Payload>(&result);
    if (!payload) return false;
    // Anyone can hand over a link (a web page, a message, the bus): it pairs
    // only once the person has seen where it leads and said yes.
    pairing_->offer(*payload);
    log("tessavane: a pairing link asks to pair with " + payload->machineName + " at " + payload->target() +
        "; waiting for confirmation");
    return true;
}

void AppModel::open(const std::string& what) {
    std::string destination;
    if (what == "settings" || what == "pairing")
        destination = what;
    else if (auto window = windowLink(what))
        destination = *window;
    else if (isTessavaneLink(what)) {
        // An unparsable tessavane link opens nothing at all.
        if (!openPairingLink(what)) return;
        destination = "pairing";
    } else
        destination = "popover";
    log("tessavane: opening the " + destination + " as asked");
    // Stored before the signal fires, so observers read the destination inside their callback.
    openRequest_ = destination;
    openRequested_.fire();
}

// ---------------------------------------------------------------- derived values

Feature* AppModel::feature(const std::string& id) const {
    // A linear search by id; an unknown id returns nullptr.
    for (const auto& f : features_)
        if (f->id() == id) return f.get();
    return nullptr;
}

std::string AppModel::peerLabel() const {
    // Falls back from the peer's name to the target address, and then to a localised "none".
    if (config_.peerName && !config_.peerName->empty()) return *config_.peerName;
    if (!config_.target.empty()) return config_.target;
    return L::t("app.peer.none");
}

FeatureStatus AppModel::summary() const {
    std::vector<const FeatureStatus*> enabled;
    // Disabled features never affect the summary.
    for (const auto& f : features_)
        if (f->isEnabled()) enabled.push_back(&f->status());
    FeatureStatus out;
    if (enabled.empty()) {
        out.state = FeatureState::off;
        out.tone = Tone::off;
        out.headline = L::t("app.summary.allOff");
        out.detail = peerLabel();
        return out;
    }
    // Every enabled feature must be live with an ok tone; a live feature with a warn tone breaks
    // this.
    const bool allWorking = std::all_of(enabled.begin(), enabled.end(), [](const FeatureStatus* s) {
        return s->state == FeatureState::live && s->tone == Tone::ok;
    });
    if (allWorking) {
        out.state = FeatureState::live;
        out.tone = Tone::ok;
        out.headline = L::t("app.summary.allWorking");
    } else {
        const FeatureStatus* worst = enabled.front();
        for (const auto* s : enabled)
            if (s->severity() > worst->severity()) worst = s;
        out = *worst;
    }
    out.detail = peerLabel();
    // The summary always names the peer and never carries a feature's alert.
    out.alert.reset();
    return out;
}

std::optional<FeatureAction> AppModel::popoverAction() const {
    std::vector<const FeatureStatus*> troubled;
    for (const auto& f : features_) {
        if (!f->isEnabled()) continue;
        const auto& s = f->status();
        // Only enabled features that are waiting or in error offer the popover an action.
        if (s.state == FeatureState::error || s.state == FeatureState::waiting) troubled.push_back(&s);
    }
    // Most severe first. The stable sort keeps feature order among equals, so the pick is
    // predictable.
    std::stable_sort(troubled.begin(), troubled.end(),
                     [](const FeatureStatus* a, const FeatureStatus* b) { return a->severity() > b->severity(); });
    for (const auto* s : troubled)
        if (s->primaryAction && !s->primaryAction->togglesFeature) return s->primaryAction;
    return std::nullopt;
}

std::string AppModel::menuBarSymbol() const {
    const auto s = summary();
    switch (s.state) {
        case FeatureState::off: return "waveform.slash";
        case FeatureState::starting: return "waveform";
        case FeatureState::waiting: return "waveform.badge.exclamationmark";
        // A live summary with a warn tone shows the same crossed-out symbol as off.
        case FeatureState::live: return s.tone == Tone::warn ? "waveform.slash" : "waveform";
        case FeatureState::error: return "exclamationmark.triangle";
    }
    return "waveform";
}

std::string AppModel::updateNote() const { return L::t("update.notBundled"); }

bool AppModel::autostart() const { return launchAgent_.enabled(); }

void AppModel::setAutostart(bool on) {
    try {
        if (on)
            launchAgent_.enable();
        else
            launchAgent_.disable();
    } catch (const std::exception& error) {
        // A failure is shown as a notice rather than passed on to the caller.
        noticeText_ = L::t("autostart.failed", error.what());
    }
    // The revision changes even when the switch did not, so views re-read autostart() after a
    // failed attempt.
    ++autostartRevision_;
    emitChanged();
}

std::string AppModel::autostartNote() const { return launchAgent_.note(); }

std::string AppModel::stateLine() const {
    std::string line;
    for (const auto& f : features_) {
        if (!line.empty()) line += ' ';
        const auto& s = f->status();
        line += f->id() + "=" + std::string(text(s.state));
        // A feature with no headline gets only its "id=state" pair.
        if (!s.headline.empty()) line += " «" + s.headline + "»";
    }
    return line;
}

void AppModel::logSummaryIfChanged() {
    auto line = stateLine();
    // Unchanged state writes nothing, so a tick every few seconds does not flood the log.
    if (loggedSummary_ == line) return;
    loggedSummary_ = line;
    log("tessavane: state → " + line);
}

// ---------------------------------------------------------------- tools

void AppModel::runLinkCheck() {
    std::optional<DeviceBridge::Status> devices;
    // The device bridge's snapshot is included only when the runtime has one.
    if (auto bridge = runtime_->devices()) devices = bridge->snapshot();
    linkCheck_->run(config_, runtime_, std::move(devices));
}

void AppModel::runProbe() {
    // Only one probe runs at a time; later calls while it runs are ignored.
    if (probeRunning_) return;
    probeRunning_ = true;
    probeOutput_ = L::t("probe.running") + "\n";
    emitChanged();
    std::weak_ptr<AppModel> weak = weak_from_this();
    std::weak_ptr<MainLoop> loop = loop_;
    // The audio system and the selected device are copied here on the main thread, so the probe
    // never reads the model from the tool queue.
    auto audio = options_.audio;
    auto selector = config_.inputDevice;
    auto toMain = [weak, loop](std::function<void(AppModel&)> change) {
        if (auto main = loop.lock())
            main->post([weak, change] {
                if (auto model = weak.lock()) change(*model);
            });
    };
    toolQueue_->post([audio, selector, toMain] {
        try {
            // Each line is posted to the main loop as it comes. Lines arrive in order because the
            // probe runs on one serial queue and posts go to the main loop in sequence.
            MicProbe::run(audio, selector, 3.0, [&](const std::string& line) {
                toMain([line](AppModel& model) {
                    model.probeOutput_ += line + "\n";
                    model.emitChanged();
                });
            });
        } catch (const std::exception& error) {
            // The failure line does not fire observers itself; the final step below always runs
            // after it and fires them.
            toMain([text = std::string(error.what())](AppModel& model) {
                model.probeOutput_ += L::t("probe.failed", text) + "\n";
            });
        }
        // Always posted last, so probeRunning_ clears whether the probe succeeded or threw.
        toMain([](AppModel& model) {
            model.probeRunning_ = false;
            model.emitChanged();
        });
    });
}

std::vector<std::string> AppModel::reportLines() const {
    std::vector<std::string> lines;
    lines.push_back(L::t("report.title"));
    lines.push_back(L::t("report.date") + ": " + isoNow());
    lines.push_back(L::t("report.macos") + ": " + systemVersion());
    lines.push_back(L::t("report.language") + ": " + config_.language.value_or("system") + " → " + L::code());
    lines.push_back(L::t("report.config") + ": " + runtime_->configPath().string());
    lines.push_back(L::t("report.address") + ": " + (config_.target.empty() ? L::t("unit.none") : config_.target));
    std::string key;
    // Only a fingerprint of the key goes into the report, never the key itself.
    if (!config_.psk.empty())
        key = L::t("report.key.present", Pairing::fingerprint(config_.psk).value_or(L::t("unit.none")));
    else
        key = L::t("report.key.missing");
    lines.push_back(L::t("report.key") + ": " + key);
    const auto configured = config_.inputDevice && !config_.inputDevice->empty() ? *config_.inputDevice
                                                                                 : L::t("report.input.systemDefault");
    lines.push_back(L::t("report.input") + ": " +
                    L::t("report.input.value", configured, runtime_->captureDeviceName().value_or(L::t("unit.none"))));
    lines.push_back(L::t("report.audio") + ": " +
                    L::t("report.audio.value", L::kilobits(config_.bitrate), L::percent(config_.expectedLossPercent, 0)));
    lines.push_back(L::t("report.features") + ":");
    for (const auto& f : features_)
        lines.push_back("  " + f->id() + ": enabled=" + (f->isEnabled() ? "true" : "false") +
                        " state=" + std::string(text(f->status().state)) + " — " + f->status().headline);
    // Adds up to the last 200 lines of the log, when the tail can be read.
    if (auto tail = logTail(logFile_, 200)) {
        lines.push_back("");
        lines.push_back(L::t("report.log"));
        lines.insert(lines.end(), tail->begin(), tail->end());
    }
    // Names and headlines inside may come from the PC: each line stays one line.
    for (auto& line : lines) line = oneLineText(line);
    return lines;
}

void AppModel::copyReport() {
    std::string text;
    for (const auto& line : reportLines()) {
        // The lines are joined with single newlines and no trailing newline.
        if (!text.empty()) text += '\n';
        text += line;
    }
    // Without a pasteboard nothing is written, but the "copied" notice still shows.
    if (options_.pasteboard) options_.pasteboard->write(ClipboardItem::make(BulkFormat::utf8Text, Bytes(text.begin(), text.end())));
    setNoticeText(L::t("diag.reportCopied"));
}

void AppModel::revealLog() {
    // The file manager may take seconds to answer on the bus, or never: not on this thread.
    toolQueue_->post([reveal = options_.reveal, file = logFile_] {
        // An injected reveal function replaces the bus call.
        if (reveal)
            reveal(file);
        else
            revealInFileManager(file);
    });
}

}  // namespace tessavane
