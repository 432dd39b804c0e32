/*
 * Drives AppModel through the fixture, advancing the manual loop one tick at a time to check its
 * timing. The tests cover feature refreshes, device-list reads, debounced saves and start retries
 * with back-off. Several start the real pipeline against loopback targets or a test receiver and
 * poll real time for what its threads report. Others build pairing links, discovered hosts or
 * files in the temporary folder, then check the resulting config, saved file, notices, log lines
 * and what the runtime received. Tests that build the model more than once tear the fixture down
 * and set it up again, or reset model and runtime themselves.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app_model_fixture.h"
#include "shell/check/link_check.h"
#include "discovery/discovery_tag.h"
#include "features/clipboard/clipboard_surface.h"
#include "platform/fake/fake_hid.h"
#include "receiver.h"
#include "support/eventually.h"

namespace tessavane::testing {
namespace {

using namespace std::chrono_literals;

using AppModelTest = AppModelFixture;

// While the popover is closed a full tick runs every second from launch: after 950 ms there is
// none and at 1 s there is one. Three more seconds bring the count to 4.
TEST_F(AppModelTest, RefreshesOncePerSecondClosedAndEveryFireOpen) {
    config.microphone = false;  // no pipeline attempts in the way
    auto& model = make();
    model.onLaunch();
    EXPECT_EQ(mic().starts, 1);

    loop->advance(950ms);
    EXPECT_EQ(mic().refreshes, 0);
    loop->advance(50ms);
    EXPECT_EQ(mic().refreshes, 1);
    loop->advance(3s);
    EXPECT_EQ(mic().refreshes, 4);

    // Opening refreshes at once, then on every 0.05 s fire.
    model.setPopoverOpen(true);
    // Opening refreshes at once, taking the count from 4 to 5, and then 1 s at one fire per 50 ms
    // adds 20 more, for 25.
    EXPECT_EQ(mic().refreshes, 5);
    loop->advance(1s);
    EXPECT_EQ(mic().refreshes, 25);

    // Closed again: the count starts over, a full tick a second later.
    model.setPopoverOpen(false);
    loop->advance(950ms);
    EXPECT_EQ(mic().refreshes, 25);
    loop->advance(50ms);
    EXPECT_EQ(mic().refreshes, 26);
}

// The device list is read at launch and again on every twentieth full tick: a device added after
// launch is missing at 19 s and present at 20 s.
TEST_F(AppModelTest, TheInputListIsReadAtLaunchAndEveryTwentyFullTicks) {
    config.microphone = false;
    auto& model = make();
    model.onLaunch();
    ASSERT_EQ(model.devices().size(), 2u);
    audio->devices.push_back({3, "alsa_input.usb-Focusrite", "Scarlett Solo", 1});
    loop->advance(19s);
    EXPECT_EQ(model.devices().size(), 2u);
    loop->advance(1s);
    EXPECT_EQ(model.devices().size(), 3u);
}

// Each edit restarts the save pause. The last edit comes at 500 ms; 590 ms after it nothing is
// written, and by 610 ms the file exists, so one write carries all three edits.
TEST_F(AppModelTest, ABurstOfEditsIsWrittenOnceAfterThePause) {
    auto& model = make();
    model.setBitrate(48000);
    loop->advance(200ms);
    model.setNodeName("Desk");
    loop->advance(300ms);
    model.setExpectedLossPercent(5);
    loop->advance(590ms);
    EXPECT_FALSE(std::filesystem::exists(configPath()));

    loop->advance(20ms);
    ASSERT_TRUE(std::filesystem::exists(configPath()));
    const auto saved = Config::load(configPath());
    EXPECT_EQ(saved.bitrate, 48000);
    EXPECT_EQ(saved.name, "Desk");
    EXPECT_EQ(saved.expectedLossPercent, 5);
    // A bitrate change needs a pipeline restart to take effect, yet the runtime's config already
    // holds it.
    EXPECT_TRUE(model.needsRestart());
    EXPECT_EQ(runtime->config().bitrate, 48000);  // mirrored at once

    // With the file removed, five quiet seconds write nothing, showing that no second save was
    // left queued.
    std::filesystem::remove(configPath());
    loop->advance(5s);
    EXPECT_FALSE(std::filesystem::exists(configPath())) << "a second write";
}

TEST_F(AppModelTest, AFailedSaveShowsANoticeAndKeepsTheEdit) {
    auto& model = make();
    // A plain file stands where the settings folder must be created, so the save fails. The notice
    // reports this, while the in-memory config keeps the edit.
    std::ofstream(folder / "config") << "a file where the settings folder should be";
    model.setBitrate(24000);
    loop->advance(1s);
    ASSERT_TRUE(model.noticeText());
    EXPECT_EQ(model.noticeText()->rfind("Couldn't save the settings", 0), 0u) << *model.noticeText();
    EXPECT_EQ(model.config().bitrate, 24000);
}

// Full ticks (feature refreshes) at which a start was tried, until `until` full ticks have passed.
std::vector<int> attemptTicks(AppModelFixture& f, ManualMainLoop& loop, ScriptedFeature& mic, AppModel& model,
                              int until, const std::function<int()>& attempts) {
    // Advances one full tick per step and waits out any start in progress, so the attempt counter
    // is current before it is compared. The refresh count at each rise in attempts is recorded.
    std::vector<int> ticks;
    int seen = attempts();
    while (mic.refreshes < until) {
        loop.advance(1s);
        if (model.starting()) {
            EXPECT_TRUE(loop.pumpUntil([&] { return !model.starting(); }));
        }
        if (attempts() > seen) {
            seen = attempts();
            ticks.push_back(mic.refreshes);
        }
    }
    return ticks;
}

// A receiver that refuses does not fail a start (the link comes up and keeps
// knocking, see the next test), so the starts here fail in the capture.
TEST_F(AppModelTest, FailedStartsAreRetriedWithBackOffAndNotWithTheMicrophoneOff) {
    // Every capture start fails with no sound server, and each failure is logged once.
    audio->startFailure = platform::AudioSystemError(platform::AudioSystemError::Kind::noServer, "no sound server");
    auto& model = make();
    auto failures = [&] { return countLogged("tessavane: pipeline did not start: "); };
    model.onLaunch();
    ASSERT_TRUE(loop->pumpUntil([&] { return !model.starting(); }));
    ASSERT_EQ(failures(), 1) << "the start at launch";

    // Running to tick 2800 covers eight retries. Their gaps double from 15 and stop growing at
    // 900, since 960 is over the cap. Summed, they land at ticks 15, 45, 105, 225, 465, 945, 1845
    // and 2745.
    const auto ticks = attemptTicks(*this, *loop, mic(), model, 2800, failures);
    std::vector<int> gaps;
    int last = 0;
    for (int t : ticks) {
        gaps.push_back(t - last);
        last = t;
    }
    EXPECT_EQ(gaps, (std::vector<int>{15, 30, 60, 120, 240, 480, 900, 900}));
    ASSERT_TRUE(model.noticeText());
    EXPECT_FALSE(runtime->running());

    // With the microphone off, 2000 more ticks bring no new attempt.
    mic().setEnabled(false);
    const auto after = attemptTicks(*this, *loop, mic(), model, mic().refreshes + 2000, failures);
    EXPECT_TRUE(after.empty());
}

// A port nobody listens on: the kernel answers every datagram with a refusal.
// The link notes it and keeps trying by itself; the pipeline runs, so it is
// not stalled and the model starts nothing more.
TEST_F(AppModelTest, AReceiverThatRefusesLeavesTheRunningPipelineAlone) {
    {
        // The socket is bound only to borrow a free ephemeral port and is closed at the end of the
        // block, so nothing listens there when the link sends.
        asio::io_context context;
        asio::ip::udp::socket probe(context, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        config.target = "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }
    auto& model = make();
    model.onLaunch();
    loop->advance(15s);  // the first attempt
    ASSERT_TRUE(loop->pumpUntil([&] { return !model.starting(); }));
    ASSERT_TRUE(runtime->captureDeviceName());
    // The link runs on its own thread and reports the refusal in its snapshot, so the test polls
    // real time for up to 10 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!runtime->snapshot().error && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(runtime->snapshot().error);
    EXPECT_NE(runtime->snapshot().error->find("refused"), std::string::npos) << *runtime->snapshot().error;

    // A thousand seconds of ticks start nothing more: one capture start, no failure logged and no
    // notice, and capture still runs.
    loop->advance(1000s);
    loop->drain();
    EXPECT_EQ(audio->starts, 1);
    EXPECT_EQ(countLogged("tessavane: pipeline did not start: "), 0);
    EXPECT_FALSE(model.noticeText());
    EXPECT_TRUE(runtime->captureDeviceName());
    runtime->stop();
}

// One case clears the target; the other puts in a key of only 16 random bytes where the other
// tests use 32. Either way nothing is attempted, and the retry counter never moves off 0.
TEST_F(AppModelTest, NoAttemptsWithoutATargetOrAWholeKey) {
    for (auto change : std::vector<std::function<void(Config&)>>{
             [](Config& c) { c.target.clear(); },
             [](Config& c) { c.psk = crypto::base64Encode(crypto::randomBytes(16)); }}) {
        // Each case starts from a fresh fixture before changing config and building the model.
        TearDown();
        SetUp();
        change(config);
        auto& model = make();
        model.onLaunch();
        loop->advance(100s);
        EXPECT_FALSE(model.starting());
        EXPECT_EQ(model.retryTick(), 0);
        EXPECT_EQ(audio->starts, 0);
    }
}

// Holds the link's construction (and so a start, with the runtime's lifecycle
// in hand) until released; a start queued behind it waits on the pipeline queue.
class StartGate {
public:
    // Waits at most 10 s, then goes on even if the gate was never released, so a stuck test cannot
    // hang forever.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, 10s, [&] { return open_; });
    }
    void release() {
        {
            // The flag is set under the lock before notifying, so a waiter that checks it cannot
            // miss the release.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Every way the model starts or restarts the pipeline, with the microphone's
// switch on and off. Off, the sound system is never asked to capture, while
// the link runs for the clipboard; on, the same path captures. A restart
// still queued when the program quits does nothing.
TEST_F(AppModelTest, EveryStartPathAsksTheMicrophoneSwitchFirst) {
    // endsRunning is false only for the path that quits, where neither capture nor link should be
    // left running.
    struct Path {
        const char* name;
        std::function<void(AppModel&)> act;
        bool endsRunning = true;
    };
    // Fails the test if starts and restarts have not both finished, which makes each path's end
    // state final before it is checked.
    auto settle = [this](AppModel& model) {
        ASSERT_TRUE(loop->pumpUntil([&] { return !model.starting() && !model.restarting(); }));
    };
    auto gate = std::make_shared<StartGate>();
    const std::vector<Path> paths = {
        {"launch", [&](AppModel& model) { model.onLaunch(); settle(model); }},
        {"followHost",
         [&](AppModel& model) {
             model.startDiscovery();
             DiscoveredHost host;
             host.id = host.name = "Gaming PC";
             host.address = "127.0.0.2";
             host.port = 47702;
             host.tag = DiscoveryTag::tagForBase64Key(config.psk);
             model.discovery().receiveHosts({host});
             settle(model);
         }},
        {"apply pairing",
         [&](AppModel& model) {
             model.apply(Pairing::Payload{"127.0.0.3", 47710, config.psk, "Den PC"});
             settle(model);
         }},
        {"restart banner", [&](AppModel& model) { model.restartPipeline(); settle(model); }},
        {"retry tick",
         [&](AppModel& model) {
             model.onLaunch();
             settle(model);
             runtime->stop();  // the pipeline fell over
             for (int tick = 0; tick < AppModel::retryFirst + 1; ++tick) {
                 loop->advance(1s);
                 settle(model);
             }
         }},
        {"setting change",
         [&](AppModel& model) {
             model.onLaunch();
             settle(model);
             model.setInputDeviceSelector("alsa_input.pci-analog");
             features[2]->setEnabled(false);
             features[2]->setEnabled(true);
             settle(model);
             loop->advance(1s);
             settle(model);
             // The capture restart for the new device runs on the pipeline queue; let it.
             model.setTarget("127.0.0.1:10");
             model.restartPipeline();
             settle(model);
         }},
        {"queued start after a stop",
         [&](AppModel& model) {
             // A start held inside the link's construction (which then fails),
             // a restart queued behind it, and the application quitting meanwhile.
             model.startPipeline();
             model.restartPipeline();
             const auto stopsBefore = runtime->stops();
             // Waits until the quit has stopped the runtime and only then lets the held start go
             // on and throw. Both the failing start and the restart behind it therefore finish
             // after finish().
             std::thread opener([this, gate, stopsBefore] {
                 const auto deadline = std::chrono::steady_clock::now() + 10s;
                 while (runtime->stops() == stopsBefore && std::chrono::steady_clock::now() < deadline)
                     std::this_thread::sleep_for(1ms);
                 gate->release();
             });
             model.finish();
             opener.join();
             // Both have reported back: the failed start, then the restart that had nothing to do.
             ASSERT_TRUE(loop->pumpUntil([&] {
                 // Expects exactly one failed start logged and no notice, since a restart after a
                 // stop has nothing to do.
                 return countLogged("tessavane: pipeline did not start: ") == 1 && !model.noticeText() &&
                        !model.starting() && !model.restarting();
             }));
         },
         false},
    };
    // Every path runs with the microphone on and with it off, each time on a rebuilt fixture with
    // a new fake sound system. The clipboard is on so the link has a reason to run.
    for (const bool microphoneOn : {true, false}) {
        for (const auto& path : paths) {
            SCOPED_TRACE(std::string(path.name) + (microphoneOn ? ", microphone on" : ", microphone off"));
            TearDown();
            features.clear();
            logged.clear();
            audio = std::make_shared<platform::FakeAudioSystem>();
            SetUp();
            config.microphone = microphoneOn;
            config.clipboard = true;
            gate = std::make_shared<StartGate>();
            const bool gated = std::string(path.name) == "queued start after a stop";
            // Sessions are numbered from 1. Only on the gated path does the first session block at
            // the gate and then throw, so the link cannot be made.
            tuneRuntime = [gate, gated](BridgeRuntime::Options& options) {
                auto sessions = std::make_shared<std::atomic<std::uint32_t>>(1);
                options.sender.takeSession = [gate, gated, sessions](ByteView) -> std::uint32_t {
                    const auto session = sessions->fetch_add(1);
                    if (gated && session == 1) {
                        gate->wait();
                        throw std::runtime_error("the link could not be made");
                    }
                    return session;
                };
            };
            auto& model = make();
            path.act(model);
            // An ASSERT failing inside a path's lambda only returns from that lambda, so the loop
            // stops here instead of checking a broken state.
            if (HasFatalFailure()) return;
            // Capture is expected only with the microphone on and a path that ends running;
            // otherwise the fake sound system must never have been asked to start.
            const bool captures = microphoneOn && path.endsRunning;
            if (captures)
                EXPECT_GE(audio->starts, 1);
            else
                EXPECT_EQ(audio->starts, 0) << "captured with the microphone off, or after the stop";
            EXPECT_EQ(runtime->captureDeviceName().has_value(), captures);
            EXPECT_EQ(audio->running(), captures);
            EXPECT_EQ(runtime->running(), path.endsRunning) << "the clipboard keeps the link";
            // The sender's microphoneOff flag mirrors the switch whenever a sender exists.
            if (auto sender = runtime->sender()) EXPECT_EQ(sender->microphoneOff.load(), !microphoneOn);
            runtime->stop();
        }
    }
}

TEST_F(AppModelTest, SummarySymbolAndPopoverActionFollowTheWorstEnabledFeature) {
    auto& model = make();
    // Turns each feature's switch on exactly when a status is given for it, then pushes every
    // status through refresh(); a feature switched off gets a default status.
    auto set = [&](std::vector<std::optional<FeatureStatus>> statuses) {
        auto c = model.config();
        c.microphone = statuses[0].has_value();
        c.gamepad = statuses[1].has_value();
        c.clipboard = statuses[2].has_value();
        c.files = statuses[3].has_value();
        model.setConfig(c);
        for (std::size_t i = 0; i < 4; ++i) {
            features[i]->next = statuses[i].value_or(FeatureStatus{});
            features[i]->refresh();
        }
    };
    using S = FeatureState;

    set({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(model.summary().headline, "Everything is off");
    EXPECT_EQ(model.summary().state, S::off);
    // With all features off the state is off. With no peer name, the detail falls back to the
    // target address.
    EXPECT_EQ(model.summary().detail, "127.0.0.1:9");  // no PC name yet: the address
    EXPECT_EQ(model.menuBarSymbol(), "waveform.slash");

    set({statusOf(S::live, Tone::ok, "Mic on"), std::nullopt, statusOf(S::live, Tone::ok, "Clip"), std::nullopt});
    EXPECT_EQ(model.summary().headline, "Everything works");
    EXPECT_EQ(model.menuBarSymbol(), "waveform");

    // Muted: live with tone warn. The word is the feature's; the symbol shows the mute.
    auto muted = statusOf(S::live, Tone::warn, "Muted", StateWord::muted);
    muted.alert = "an alert";
    set({muted, std::nullopt, statusOf(S::live, Tone::ok), std::nullopt});
    auto summary = model.summary();
    EXPECT_EQ(summary.state, S::live);
    EXPECT_EQ(summary.headline, "Muted");
    EXPECT_EQ(summary.word(), StateWord::muted);
    EXPECT_FALSE(summary.alert);
    EXPECT_EQ(model.menuBarSymbol(), "waveform.slash");

    // Waiting and error: the error; two errors: the first in order. The
    // action: of the troubled features by severity, the first that does more than flip a switch.
    auto waiting = statusOf(S::waiting, Tone::warn, "Waiting for PC");
    // The summary takes the error, and of two errors the first in feature order, so "Device broke"
    // wins. The action skips error1's "Turn on", made with true, and takes the waiting feature's
    // "Check link".
    waiting.primaryAction = FeatureAction::make("Check link", false, [] {});
    auto error1 = statusOf(S::error, Tone::bad, "Device broke");
    error1.primaryAction = FeatureAction::make("Turn on", true, [] {});
    auto error2 = statusOf(S::error, Tone::bad, "Files broke");
    set({waiting, error1, std::nullopt, error2});
    EXPECT_EQ(model.summary().headline, "Device broke");
    EXPECT_EQ(model.menuBarSymbol(), "exclamationmark.triangle");
    ASSERT_TRUE(model.popoverAction());
    EXPECT_EQ(model.popoverAction()->title, "Check link");

    set({statusOf(S::starting, Tone::neutral), statusOf(S::waiting, Tone::warn), std::nullopt, std::nullopt});
    EXPECT_EQ(model.menuBarSymbol(), "waveform.badge.exclamationmark");
    EXPECT_FALSE(model.popoverAction());
    set({statusOf(S::starting, Tone::neutral), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(model.menuBarSymbol(), "waveform");

    // A peer name replaces the address in the detail; with neither name nor target, the label says
    // no PC is paired.
    auto c = model.config();
    c.peerName = "Gaming PC";
    model.setConfig(c);
    EXPECT_EQ(model.summary().detail, "Gaming PC");
    c.peerName.reset();
    c.target.clear();
    model.setConfig(c);
    EXPECT_EQ(model.peerLabel(), "No PC paired");
}

// Three ticks with an unchanged status log the state line once. Setting files to error changes the
// line and logs a second one.
TEST_F(AppModelTest, TheStateLineIsLoggedOnlyWhenItChanges) {
    config.microphone = false;
    auto& model = make();
    mic().next = statusOf(FeatureState::live, Tone::ok, "Streaming");
    model.onLaunch();
    loop->advance(3s);
    ASSERT_EQ(countLogged("tessavane: state → "), 1);
    EXPECT_EQ(logged.back(), "tessavane: state → microphone=live «Streaming» devices=off clipboard=off files=off");
    features[3]->next = statusOf(FeatureState::error, Tone::bad);
    loop->advance(1s);
    EXPECT_EQ(countLogged("tessavane: state → "), 2);
    EXPECT_EQ(logged.back(), "tessavane: state → microphone=live «Streaming» devices=off clipboard=off files=error");
}

TEST_F(AppModelTest, APcFoundByTagAtANewAddressIsFollowedOnce) {
    auto& model = make();
    model.startDiscovery();
    DiscoveredHost host;
    host.id = "Gaming PC";
    host.name = "Gaming PC";
    host.address = "127.0.0.2";
    host.port = 47702;
    host.tag = DiscoveryTag::tagForBase64Key(config.psk);

    model.discovery().receiveHosts({host});
    EXPECT_EQ(model.config().target, "127.0.0.2:47702");
    EXPECT_EQ(Config::load(configPath()).target, "127.0.0.2:47702");  // saved at once
    EXPECT_EQ(model.noticeText(), "Your PC moved to 127.0.0.2:47702; reconnecting");
    EXPECT_EQ(countLogged("tessavane: host matched by tag at 127.0.0.2:47702 (was 127.0.0.1:9)"), 1);
    EXPECT_TRUE(model.restarting());  // a valid key and target: restarted at once
    ASSERT_TRUE(loop->pumpUntil([&] { return !model.restarting(); }));
    EXPECT_TRUE(runtime->running());
    EXPECT_EQ(runtime->config().target, "127.0.0.2:47702");
    const int starts = audio->starts;

    // The same host again changes nothing: no restart, no second log line and no new capture
    // start.
    model.discovery().receiveHosts({host});
    EXPECT_FALSE(model.restarting());
    EXPECT_EQ(countLogged("tessavane: host matched by tag"), 1);
    EXPECT_EQ(audio->starts, starts);

    // A host with someone else's tag is not ours.
    host.address = "127.0.0.3";
    host.tag = DiscoveryTag::tagForBase64Key(crypto::base64Encode(crypto::randomBytes(32)));
    model.discovery().receiveHosts({host});
    EXPECT_EQ(model.config().target, "127.0.0.2:47702");
    runtime->stop();
}

// Rewrites the key from standard base64 into its URL-safe form, with + as -, / as _ and padding
// dropped. The name is appended as given, so callers pass it already percent-encoded.
std::string pairingLink(const std::string& key, const std::string& name) {
    std::string link = "tessavane://pair?h=127.0.0.2&p=47710&k=";
    for (char c : key) link += c == '+' ? std::string("-") : c == '/' ? std::string("_") : c == '=' ? std::string() : std::string(1, c);
    return link + "&n=" + name;
}

// A link can come from anyone (a web page, a chat message, the bus): until the
// person confirms it, it changes no setting, saves nothing and starts nothing,
// and cancelling leaves everything as it was.
TEST_F(AppModelTest, APairingLinkPairsOnlyOnceConfirmed) {
    // Starts out paired with a named PC, so a pending link should report what it replaces.
    config.peerName = "Desk PC";
    config.paired = true;
    const auto oldKey = config.psk;
    auto& model = make();
    int requests = 0;
    auto connection = model.openRequested().connect([&] { ++requests; });
    const auto newKey = crypto::base64Encode(crypto::randomBytes(32));
    const Pairing::Payload offered{"127.0.0.2", 47710, newKey, "Den PC"};
    const auto tagBefore = model.discovery().ownTag();
    const int startsBefore = audio->starts;

    // A link without its fields is skipped before any window request is made.
    model.open("tessavane://pair?h=broken");  // not a whole link: skipped, nothing asked of the interface
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(model.pairing().pending());

    // Checks every place a pairing could leak into: the config, the runtime, a saved file, the
    // discovery tag, restarts, capture starts and notices.
    auto nothingChanged = [&] {
        EXPECT_EQ(model.config().target, "127.0.0.1:9");
        EXPECT_EQ(model.config().psk, oldKey);
        EXPECT_EQ(model.config().peerName, "Desk PC");
        EXPECT_EQ(runtime->config().target, "127.0.0.1:9") << "the link reached what the sender uses";
        EXPECT_EQ(runtime->config().psk, oldKey);
        EXPECT_FALSE(std::filesystem::exists(configPath())) << readFile(configPath());
        EXPECT_EQ(model.discovery().ownTag(), tagBefore);
        EXPECT_FALSE(model.restarting());
        EXPECT_FALSE(model.needsRestart());
        EXPECT_EQ(audio->starts, startsBefore);
        EXPECT_EQ(model.noticeText(), std::nullopt);
    };
    // The link is opened twice: the first time it is cancelled, the second time it stays pending
    // for the confirm below. Each open asks for the pairing window, so requests ends at 2.
    for (bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
        model.open(pairingLink(newKey, "Den%20PC"));
        EXPECT_EQ(model.openRequest(), "pairing");
        const auto& pending = model.pairing().pending();
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->payload, offered);
        EXPECT_EQ(pending->fingerprint, Pairing::fingerprint(newKey).value());
        EXPECT_EQ(pending->replaces, "Desk PC");
        loop->advance(5s);  // every timer the model runs has its turn
        nothingChanged();
        if (!confirmed) {
            model.pairing().cancel();
            EXPECT_FALSE(model.pairing().pending());
            loop->advance(5s);
            nothingChanged();
        }
    }
    EXPECT_EQ(requests, 2);

    // What the person saw is what is applied: a link that came after it is not.
    auto seen = offered;
    seen.host = "127.0.0.3";
    EXPECT_FALSE(model.pairing().confirm(seen));
    nothingChanged();
    // Confirming the exact pending payload sets the target, key, name and paired flag, saves at
    // once, retags discovery and restarts with the new key.
    ASSERT_TRUE(model.pairing().confirm(offered));
    EXPECT_FALSE(model.pairing().pending());
    EXPECT_EQ(model.config().target, "127.0.0.2:47710");
    EXPECT_EQ(model.config().psk, newKey);
    EXPECT_EQ(model.config().peerName, "Den PC");
    EXPECT_EQ(model.config().paired, true);
    EXPECT_EQ(Config::load(configPath()).psk, newKey);
    EXPECT_EQ(model.discovery().ownTag(), DiscoveryTag::tagForBase64Key(newKey));
    EXPECT_EQ(model.noticeText(), "Paired with Den PC at 127.0.0.2:47710.");
    ASSERT_TRUE(loop->pumpUntil([&] { return !model.restarting(); }));
    EXPECT_EQ(runtime->config().psk, newKey);

    // The names the bus passes, and the links of the desktop entry's actions.
    const std::pair<const char*, const char*> windows[] = {
        {"settings", "settings"}, {"tessavane://pairing", "pairing"}, {"TESSAVANE://Settings", "settings"},
        {"whatever", "popover"},
    };
    for (const auto& [what, window] : windows) {
        model.open(what);
        EXPECT_EQ(model.openRequest(), window) << what;
    }
    const int before = requests;
    // A link path that is neither a window nor a pairing is skipped without a request.
    model.open("tessavane://settings/x");  // neither a window nor a pairing: skipped
    EXPECT_EQ(requests, before);
    EXPECT_FALSE(model.pairing().pending());
    runtime->stop();
}

TEST_F(AppModelTest, ALinkSaysWhetherItReplacesAPairingAndKeepsItsNameOnOneLine) {
    const auto newKey = crypto::base64Encode(crypto::randomBytes(32));
    struct Case {
        const char* what;
        std::string target, psk;
        std::optional<std::string> peerName;
        std::optional<std::string> replaces;
    };
    // The replaces value depends on what is paired: a name when there is one, else the target,
    // empty for a key alone, and nothing when nothing is paired or the link repeats the current
    // pairing.
    const Case cases[] = {
        {"nothing paired", "", "", std::nullopt, std::nullopt},
        {"paired, named", "127.0.0.1:9", config.psk, "Desk PC", "Desk PC"},
        {"paired, unnamed", "127.0.0.1:9", config.psk, std::nullopt, "127.0.0.1:9"},
        {"a key only", "", config.psk, std::nullopt, ""},
        {"the same pairing again", "127.0.0.2:47710", newKey, "Den", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config.target = c.target;
        config.psk = c.psk;
        config.peerName = c.peerName;
        logged.clear();
        features.clear();
        auto& app = make();
        // The name carries an encoded newline followed by text shaped like a state line. It must
        // reach the payload with the newline turned into a space, and no logged line may contain a
        // newline.
        app.open(pairingLink(newKey, "Den%0Atessavane:%20state%20%E2%86%92%20forged"));
        ASSERT_TRUE(app.pairing().pending());
        EXPECT_EQ(app.pairing().pending()->replaces, c.replaces);
        EXPECT_EQ(app.pairing().pending()->payload.machineName, "Den tessavane: state \u2192 forged");
        ASSERT_EQ(countLogged("tessavane: a pairing link asks to pair with Den tessavane: state"), 1);
        for (const auto& line : logged) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The model is reset before the runtime, as in TearDown, and before the next make()
        // replaces them.
        model.reset();  // the fixture's, before the next case makes another
        runtime.reset();
    }
}

// Each entry in /proc/self/task is a thread of this process, and its comm file holds the thread's
// name followed by a newline.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        count += readFile(task.path() / "comm") == name + "\n";
    return count;
}

// Quitting while the code exchange runs (its key derivation takes most of a
// second, a silent PC up to its deadline): nothing of it runs on past the
// model's last steps, when the program's statics and crypto state go.
TEST_F(AppModelTest, QuittingEndsAPairingExchangeStillRunning) {
    // A PC that takes the connection and never answers.
    asio::io_context context;
    // The acceptor listens but never accepts or replies, so the exchange waits on its deadline.
    asio::ip::tcp::acceptor silent(context, {asio::ip::make_address("127.0.0.1"), 0});
    auto& model = make();
    model.pairing().fetch("127.0.0.1", silent.local_endpoint().port(), "K7QM-X4TR-9HWD");
    EXPECT_TRUE(model.pairing().busy());
    ASSERT_TRUE(eventually([] { return threadsNamed("tessavane.pair") == 1; }));
    // finish() must end the exchange's thread before it returns; the count is read right after it.
    model.finish();
    EXPECT_EQ(threadsNamed("tessavane.pair"), 0) << "the exchange outlived quitting";
    // busy() stays true because no result is delivered once the exchange has been stopped.
    loop->advance(1s);
    EXPECT_TRUE(model.pairing().busy()) << "an answer came back from a stopped exchange";
}

TEST_F(AppModelTest, SettingsReachTheRuntimeAndLanguageClearsTheCheck) {
    auto& model = make();
    // The channel takes a new ceiling on its next tick.
    model.setSendRate(300);
    runtime->bulk()->tick(1.0);
    EXPECT_EQ(runtime->bulk()->pacerCeiling(), 300.0);
    EXPECT_EQ(model.config().sendRate, 300);
    model.setSendRate(0);
    runtime->bulk()->tick(1.02);
    EXPECT_EQ(runtime->bulk()->pacerCeiling(), std::nullopt);
    EXPECT_FALSE(model.needsRestart());

    model.setGain(2.5);
    EXPECT_EQ(runtime->config().gain, 2.5);
    EXPECT_FALSE(model.needsRestart());

    // With no target and the microphone off, the link check can finish without a PC. The loop is
    // advanced 300 ms per poll to drive its steps.
    auto c = model.config();
    c.target.clear();
    c.microphone = false;
    model.setConfig(c);
    model.runLinkCheck();
    ASSERT_TRUE(loop->pumpUntil([&] {
        loop->advance(300ms);
        return model.linkCheck().finished();
    }));
    model.setNoticeText("something");
    const int before = mic().refreshes;
    // Switching language clears the finished check and retitles its rows, clears the notice,
    // refreshes the features once and translates the summary.
    model.setLanguage("ru");
    EXPECT_EQ(L::code(), "ru");
    EXPECT_FALSE(model.linkCheck().finished());
    EXPECT_FALSE(model.linkCheck().verdict());
    EXPECT_EQ(model.linkCheck().rows()[0].title, "Адрес ПК");
    EXPECT_FALSE(model.noticeText());
    EXPECT_EQ(mic().refreshes, before + 1);
    EXPECT_EQ(model.summary().headline, "Всё выключено");
    model.setLanguage("ru");  // the same again: nothing
    EXPECT_EQ(mic().refreshes, before + 1);
    // The language is a process-wide setting, so English is put back for the tests that follow.
    L::select(AppLanguage::en);
}

// The check the model runs reads the live link and the controllers its bridge really forwards.
TEST_F(AppModelTest, TheLinkCheckJudgesTheControllersTheBridgeForwards) {
    // The test receiver uses the fixture's key and is told not to acknowledge device 0, so the
    // controller forwarded below never gets confirmed.
    test_peer::Receiver::Settings settings;
    settings.key = key;
    test_peer::Receiver pc(settings);
    std::string error;
    const auto port = pc.start(&error);
    ASSERT_TRUE(port) << error;
    pc.setAcknowledgesDevice(0, false);
    config.target = "127.0.0.1:" + std::to_string(*port);
    config.gamepad = true;
    // The forwarded list names the vendor and product IDs of the fake controller added next, so
    // the bridge forwards it.
    config.forwardedDevices = std::vector<std::string>{"054C:0CE6"};
    auto controllers = std::make_shared<FakeHIDPlatform>();
    controllers->add(FakeHIDDevice::dualSense(1, 0x100));
    hid = controllers;
    auto& model = make();
    model.startPipeline();
    ASSERT_TRUE(loop->pumpUntil([&] { return !model.starting(); }));
    ASSERT_TRUE(runtime->captureDeviceName());
    // The controller counts as attached once the receiver has seen a device-attach packet, which
    // arrives on the runtime's threads; it is polled for up to 10 s.
    auto attached = [&] {
        for (const auto& seen : pc.seen())
            if (seen.header.type == Wire::PacketType::deviceAttach) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!attached() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(attached());

    model.runLinkCheck();
    ASSERT_TRUE(loop->pumpUntil(
        [&] {
            loop->advance(300ms);
            return model.linkCheck().finished();
        },
        20s));
    const auto& rows = model.linkCheck().rows();
    // The row for the link passes, while the row for devices fails and names the unconfirmed
    // controller, and the verdict points at devices.
    EXPECT_EQ(rows[1].state, CheckRow::State::ok);
    EXPECT_EQ(rows[5].state, CheckRow::State::failed);
    EXPECT_EQ(rows[5].detail, "The PC hasn't confirmed: DualSense Wireless Controller");
    EXPECT_EQ(model.linkCheck().verdict(), L::t("check.verdict.devices"));
    runtime->stop();
}

TEST_F(AppModelTest, InputSelectorMatchesByIdThenByNamePart) {
    auto& model = make();
    model.onLaunch();
    struct Case {
        std::optional<std::string> configured;
        std::string shown;
    };
    // An exact ID wins; otherwise a part of a name matches without regard to case. A value that
    // matches no input shows an empty selector.
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {"alsa_input.pci-analog", "alsa_input.pci-analog"},
        {"yeti", "alsa_input.usb-Blue_Yeti"},
        {"ANALOG", "alsa_input.pci-analog"},
        {"Focusrite", ""},
    };
    for (const auto& c : cases) {
        auto conf = model.config();
        conf.inputDevice = c.configured;
        model.setConfig(conf);
        EXPECT_EQ(model.inputDeviceSelector(), c.shown) << c.configured.value_or("(none)");
    }
    // An empty selector clears the configured input instead of storing an empty string.
    model.setInputDeviceSelector("");
    EXPECT_FALSE(model.config().inputDevice);
}

TEST_F(AppModelTest, TheReportHoldsTheLast200NonEmptyLogLines) {
    auto& model = make();
    std::filesystem::create_directories(folder / "state");
    {
        std::ofstream log(folder / "state/tessavane.log");
        // Writes 260 numbered lines with a blank and a whitespace-only line after every third. The
        // last 200 non-empty lines are therefore 61 through 260.
        for (int i = 1; i <= 260; ++i) {
            log << "tessavane: line " << i << "\n";
            if (i % 3 == 0) log << "\n   \n";
        }
    }
    auto lines = model.reportLines();
    EXPECT_EQ(lines[0], "Tessavane diagnostics report");
    EXPECT_EQ(lines[5], "PC address: 127.0.0.1:9");
    auto logStart = std::find(lines.begin(), lines.end(), "Recent log");
    ASSERT_NE(logStart, lines.end());
    EXPECT_EQ(*(logStart - 1), "");
    const std::vector<std::string> tail(logStart + 1, lines.end());
    ASSERT_EQ(tail.size(), 200u);
    EXPECT_EQ(tail.front(), "tessavane: line 61");
    EXPECT_EQ(tail.back(), "tessavane: line 260");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  microphone: enabled=true state=off — "), 1);

    // A headline that carries a name the PC chose stays on its line, in the report and in the log.
    mic().next = statusOf(FeatureState::live, Tone::ok, "Sending to Den\ntessavane: forged\r");
    mic().refresh();
    lines = model.reportLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  microphone: enabled=true state=live — Sending to Den tessavane: forged "), 1);
    model.logSummaryIfChanged();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().find_first_of("\r\n"), std::string::npos) << logged.back();

    // A log that is not UTF-8 is left out rather than copied as garbage.
    std::ofstream(folder / "state/tessavane.log", std::ios::app) << "\xff\xfe broken\n";
    lines = model.reportLines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Recent log"), lines.end());

}

TEST_F(AppModelTest, ShowingTheLogNeverWaitsForTheFileManager) {
    // A file manager that does not answer until the test lets it.
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    // Holds the reveal for up to 10 s until the promise is fulfilled, standing in for a file
    // manager that answers late.
    revealGate = [answered] { answered.wait_for(10s); };
    auto& model = make();
    // revealLog() must return with nothing revealed yet; the path arrives only after the gate
    // opens.
    model.revealLog();
    EXPECT_TRUE(revealedPaths().empty()) << "revealLog() waited for the file manager";
    answer.set_value();
    ASSERT_TRUE(testing::eventually([&] { return revealedPaths().size() == 1; }));
    EXPECT_EQ(revealedPaths()[0], folder / "state/tessavane.log");
}

// Each write stores the item and bumps the change count that readers compare against.
class RecordingPasteboard : public ClipboardSurface {
public:
    std::int64_t changeCount() const override { return changes; }
    std::optional<ClipboardItem> read() override { return item; }
    void write(const ClipboardItem& written) override {
        item = written;
        ++changes;
    }
    std::optional<ClipboardItem> item;
    std::int64_t changes = 0;
};

TEST_F(AppModelTest, CopyReportPutsTheLinesOnTheClipboardAndSaysSo) {
    auto pasteboard = std::make_shared<RecordingPasteboard>();
    pasteboardForModel = pasteboard;
    auto& model = make();
    model.copyReport();
    ASSERT_TRUE(pasteboard->item);
    // The clipboard holds the report lines joined by newlines, with no trailing newline.
    const std::string text(pasteboard->item->bytes.begin(), pasteboard->item->bytes.end());
    std::string expected;
    for (const auto& line : model.reportLines()) expected += (expected.empty() ? "" : "\n") + line;
    // The date line may tick over between the two reads; compare the rest.
    EXPECT_EQ(text.substr(text.find("\nSystem")), expected.substr(expected.find("\nSystem")));
    EXPECT_EQ(model.noticeText(), L::t("diag.reportCopied"));
}

TEST_F(AppModelTest, AProbeThatCannotStartSaysWhyAndEnds) {
    audio->startFailure = platform::AudioSystemError(platform::AudioSystemError::Kind::noServer, "no sound server");
    auto& model = make();
    // Capture fails with no sound server, so the probe ends by reporting why. A second runProbe
    // while it runs leaves the output unchanged.
    model.runProbe();
    EXPECT_TRUE(model.probeRunning());
    EXPECT_EQ(model.probeOutput(), L::t("probe.running") + "\n");
    model.runProbe();  // ignored while one runs
    ASSERT_TRUE(loop->pumpUntil([&] { return !model.probeRunning(); }));
    EXPECT_EQ(model.probeOutput().rfind(L::t("probe.running") + "\nMicrophone check failed: ", 0), 0u)
        << model.probeOutput();
}

TEST_F(AppModelTest, UpdatesAreLeftToThePackageManager) {
    auto& model = make();
    // Updates come from the package manager, so the note says the app is not bundled. The switch
    // only turns automatic checks off, and checking by hand reports the short note as its error.
    EXPECT_EQ(model.updateNote(), L::t("update.notBundled"));
    EXPECT_TRUE(model.updater().automaticChecks());
    model.setChecksForUpdates(false);
    EXPECT_EQ(model.config().autoUpdate, false);
    EXPECT_FALSE(model.updater().automaticChecks());
    model.updater().checkNow();
    EXPECT_EQ(model.updater().lastError(), L::t("update.notBundled.short"));
}

TEST_F(AppModelTest, AutostartSwitchNoteAndRevision) {
    auto& model = make();
    // Each setAutostart call raises the revision by one, whether it succeeds or fails.
    EXPECT_FALSE(model.autostart());
    model.setAutostart(true);
    EXPECT_TRUE(model.autostart());
    EXPECT_EQ(model.autostartRevision(), 1u);
    EXPECT_EQ(model.autostartNote(), L::t("autostart.nextLogin"));
    model.setAutostart(false);
    EXPECT_FALSE(model.autostart());
    EXPECT_EQ(model.autostartRevision(), 2u);
    EXPECT_FALSE(model.noticeText());

    // These steps leave a plain file where the autostart folder must be created, so turning
    // autostart on fails with a notice and the switch stays off.
    std::ofstream(folder / "xdg-config") << "";  // folder creation will fail
    std::filesystem::remove_all(folder / "xdg-config");
    std::ofstream(folder / "xdg-config") << "";
    model.setAutostart(true);
    ASSERT_TRUE(model.noticeText());
    EXPECT_EQ(model.noticeText()->rfind("Couldn't change start at login: ", 0), 0u);
    EXPECT_EQ(model.autostartRevision(), 3u);
    EXPECT_FALSE(model.autostart());
}

// A second model built over the same folder opens on the pane the first one selected.
TEST_F(AppModelTest, TheSelectedPaneIsRememberedAcrossModels) {
    auto& first = make();
    EXPECT_EQ(first.selectedPane(), "general");
    first.setSelectedPane("link");
    model.reset();
    features.clear();
    EXPECT_EQ(make().selectedPane(), "link");
}

}  // namespace
}  // namespace tessavane::testing
