#pragma once

// Interface mode as a model: owns the runtime's edited configuration, the
// four features, the link check and discovery; runs the interface timer,
// saves after edits, starts and retries the pipeline, and derives what the
// tray and the popover show. Main thread only: every background result comes
// back through the main loop, and timers and completions hold the model weakly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "pairing/pairing.h"
#include "platform/audio.h"
#include "shell/autostart/launch_agent.h"
#include "shell/feature/feature.h"
#include "shell/loop/main_loop.h"
#include "shell/pairing/pairing_flow.h"

namespace tessavane {

class BridgeRuntime;
class ClipboardSurface;
class LinkCheck;
class ReceiverDiscovery;
class SerialQueue;
class SignalSource;

// Updates on this platform come from the package manager: there is no update
// framework to drive, so a check only says where updates come from.
class Updater {
public:
    explicit Updater(bool automaticChecks) : automaticChecks_(automaticChecks) {}
    bool hasController() const { return false; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool automaticChecks() const { return automaticChecks_; }
    void setAutomaticChecks(bool on) { automaticChecks_ = on; }
    void checkNow();

private:
    std::optional<std::string> lastError_;
    bool automaticChecks_;
};

class AppModel;
using FeatureFactory = std::function<std::vector<std::unique_ptr<Feature>>(AppModel& host)>;

struct AppModelOptions {
    std::shared_ptr<MainLoop> loop;  // required
    // The features in their fixed order (microphone, devices, clipboard, files).
    FeatureFactory makeFeatures;
    std::shared_ptr<ReceiverDiscovery> discovery;   // default: Avahi
    std::shared_ptr<platform::AudioSystem> audio;   // default: the system's
    std::shared_ptr<ClipboardSurface> pasteboard;   // where the report is copied; none: not copied
    std::optional<LaunchAgentEnvironment> autostart;  // default: this process's
    std::optional<std::filesystem::path> logFile;     // default: logFilePath()
    std::optional<std::filesystem::path> stateFile;   // remembered interface choices
    std::function<void(const std::string& line)> log;  // default: a line on standard output
    std::function<void(const std::filesystem::path&)> reveal;  // default: the desktop's file manager; runs off the main thread
    bool installMuteSignal = true;
};

class AppModel : public FeatureHost, public std::enable_shared_from_this<AppModel> {
public:
    using Options = AppModelOptions;

    static constexpr auto uiInterval = std::chrono::milliseconds(50);
    static constexpr auto saveDelay = std::chrono::milliseconds(600);
    static constexpr int idleFires = 20;
    static constexpr int deviceRefreshEvery = 20;
    static constexpr int retryFirst = 15;
    static constexpr int retryMost = 900;

    static std::shared_ptr<AppModel> create(std::shared_ptr<BridgeRuntime> runtime, Options options);
    ~AppModel() override;

    // --- lifecycle
    void onLaunch();
    void tick() override;
    void saveSoon() override;
    void saveNow();
    // Saves, stops the runtime and logs the end; for quitting.
    void finish();
    // After finish() when the person quit: under the login unit, asks the
    // user manager to stop it, so no restart rule brings the program back
    // this session. May end this process at once.
    void stayQuitForTheSession();

    // --- pipeline
    // Every start asks the features first: the link runs while any of them is
    // switched on, the microphone is captured only while its own switch is on.
    // A start or restart still queued when the runtime is stopped does nothing.
    void startPipeline() override;
    void restartPipeline();
    void retryPipelineIfStalled();
    void applyDevice();

    // --- discovery and pairing
    void startDiscovery();
    void syncDiscovery();
    void followHost(const std::string& to);
    void apply(const Pairing::Payload& payload);
    // A link handed over by the desktop or the bus: held by the pairing flow
    // until the person confirms it; false when it is not a pairing link.
    bool openPairingLink(const std::string& link);
    // What Open(string) on the session bus asks for: "settings", "pairing", a
    // pairing link (held for confirmation, then the pairing window) or anything
    // else (the popover). A link that does not parse is skipped without a word.
    void open(const std::string& what);
    PairingFlow& pairing() const { return *pairing_; }
    // "settings", "pairing" or "popover": where the last open() asked the interface to go.
    const std::string& openRequest() const { return openRequest_; }
    ChangeSignal& openRequested() { return openRequested_; }

    // --- FeatureHost
    std::shared_ptr<BridgeRuntime> runtime() const override { return runtime_; }
    const Config& config() const override { return config_; }
    void setConfig(Config config) override;
    void runLinkCheck() override;

    // --- observable state
    const std::vector<std::unique_ptr<Feature>>& features() const { return features_; }
    Feature* feature(const std::string& id) const;
    const std::vector<platform::AudioDevice>& devices() const { return devices_; }
    bool needsRestart() const { return needsRestart_; }
    bool restarting() const { return restarting_; }
    bool starting() const { return starting_; }
    const std::optional<std::string>& noticeText() const { return noticeText_; }
    void setNoticeText(std::optional<std::string> text);
    bool revealPSK() const { return revealPSK_; }
    void setRevealPSK(bool reveal);
    const std::string& probeOutput() const { return probeOutput_; }
    bool probeRunning() const { return probeRunning_; }
    const std::string& selectedPane() const { return selectedPane_; }
    void setSelectedPane(std::string pane);
    LinkCheck& linkCheck() const { return *linkCheck_; }
    ReceiverDiscovery& discovery() const { return *discovery_; }
    bool popoverOpen() const { return popoverOpen_; }
    void setPopoverOpen(bool open);
    int retryTick() const { return retryTick_; }
    int retryEvery() const { return retryEvery_; }
    std::uint64_t autostartRevision() const { return autostartRevision_; }
    // Fires after any of the above (and the settings below) changed; features have their own.
    ChangeSignal& changed() { return changed_; }

    // --- derived values
    FeatureStatus summary() const;
    std::string peerLabel() const;
    std::optional<FeatureAction> popoverAction() const;
    std::string menuBarSymbol() const;
    std::string updateNote() const;
    Updater& updater() { return *updater_; }
    bool autostart() const;
    void setAutostart(bool on);
    std::string autostartNote() const;
    std::string inputDeviceSelector() const;
    void setInputDeviceSelector(const std::string& selector);

    // --- settings (each writes config)
    void setTarget(const std::string& target);
    void setPsk(const std::string& psk);
    void setNodeName(const std::string& name);
    void setBitrate(int bitrate);
    void setExpectedLossPercent(int percent);
    void setSendRate(std::optional<std::int64_t> rate);
    void setGain(double gain);
    void setTheme(const std::string& theme);
    void setLanguage(const std::string& language);
    bool checksForUpdates() const { return config_.autoUpdate.value_or(true); }
    void setChecksForUpdates(bool on);

    // --- tools
    void runProbe();
    // The report's lines; copyReport() puts them on the clipboard.
    std::vector<std::string> reportLines() const;
    void copyReport();
    // Shows the log in the file manager; returns at once, the asking runs on the tool queue.
    void revealLog();
    void logSummaryIfChanged();
    // The state line logged after "state → ".
    std::string stateLine() const;

    const std::filesystem::path& logFile() const { return logFile_; }

private:
    AppModel(std::shared_ptr<BridgeRuntime> runtime, Options options);
    void init();
    void mirrorConfig();
    void settingChanged(bool needsRestart);
    void refreshDevices();
    bool captureRuns() const;
    // A target and a whole key: there is a PC to reach.
    bool paired() const;
    bool microphoneWanted() const;
    bool linkWanted() const;
    // The link runs, and the microphone too if it is wanted.
    bool pipelineRuns() const;
    // After a switch changed: the microphone and the link as the features want them.
    void followFeatureSwitches();
    void log(const std::string& line) const;
    // Runs `work` on a background queue and `done` back on the main thread, unless the model is gone.
    void inBackground(SerialQueue& queue, std::function<std::optional<std::string>()> work,
                      std::function<void(AppModel&, std::optional<std::string>)> done);
    void emitChanged() { changed_.fire(); }
    void storeState() const;
    void loadState();
    void applyPairing(const Pairing::Payload& payload, PairingFlow::Source source);

    std::shared_ptr<MainLoop> loop_;
    Options options_;
    std::shared_ptr<BridgeRuntime> runtime_;
    std::vector<std::unique_ptr<Feature>> features_;
    Config config_;
    std::vector<platform::AudioDevice> devices_;
    bool needsRestart_ = false;
    bool restarting_ = false;
    bool starting_ = false;
    std::optional<std::string> noticeText_;
    bool revealPSK_ = false;
    std::string probeOutput_;
    bool probeRunning_ = false;
    std::string selectedPane_ = "general";
    std::shared_ptr<LinkCheck> linkCheck_;
    std::shared_ptr<ReceiverDiscovery> discovery_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<MainTimer> uiTimer_;
    std::unique_ptr<MainTimer> saveTimer_;
    std::shared_ptr<SignalSource> muteSignal_;
    int deviceRefreshTick_ = 0;
    int retryTick_ = 0;
    int retryEvery_ = retryFirst;
    std::optional<std::string> loggedSummary_;
    bool popoverOpen_ = false;
    bool launched_ = false;
    int idleTick_ = 0;
    std::uint64_t autostartRevision_ = 0;
    LaunchAgent launchAgent_;
    std::filesystem::path logFile_;
    std::filesystem::path stateFile_;
    ChangeSignal changed_;
    std::string openRequest_;
    ChangeSignal openRequested_;
    std::shared_ptr<PairingFlow> pairing_;
    // Declared last: their threads end before the state they report to.
    std::unique_ptr<SerialQueue> pipelineQueue_;
    std::unique_ptr<SerialQueue> toolQueue_;
};

}  // namespace tessavane
