/*
 * Unit tests for the feature model, covering five things: how a status derives its word and
 * severity, the state-word texts in English and Russian, the format of action ids, when a feature
 * signals a change, and how change-signal connections end. A stub host and a scripted feature let
 * a test set the next status directly and push it through refresh. The order of refresh calls in
 * the change test matters, because each expectation counts changes accumulated by the previous
 * steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "shell/feature/feature.h"
#include "text/l.h"

namespace tessavane {
namespace {

// Builds a status from only a state, a tone and an optional word override, so every other field
// keeps its default and cannot affect the comparisons below.
FeatureStatus status(FeatureState state, Tone tone, std::optional<StateWord> word = std::nullopt) {
    FeatureStatus s;
    s.state = state;
    s.tone = tone;
    s.wordOverride = word;
    return s;
}

TEST(FeatureStatusTest, WordAndSeverityFollowStateToneAndOverride) {
    struct Case {
        FeatureStatus status;
        StateWord word;
        int severity;
    };
    // Per this table, off gives -1 whatever the tone, and live gives 0 for both ok and bad but 1
    // for warn.
    const std::vector<Case> cases = {
        {status(FeatureState::off, Tone::off), StateWord::off, -1},
        {status(FeatureState::off, Tone::warn), StateWord::off, -1},
        {status(FeatureState::starting, Tone::neutral), StateWord::starting, 2},
        {status(FeatureState::waiting, Tone::warn), StateWord::waiting, 3},
        {status(FeatureState::live, Tone::ok), StateWord::working, 0},
        {status(FeatureState::live, Tone::bad), StateWord::working, 0},
        {status(FeatureState::live, Tone::warn), StateWord::working, 1},
        {status(FeatureState::error, Tone::bad), StateWord::notWorking, 4},
        // An override changes the word only, never the rank.
        {status(FeatureState::live, Tone::ok, StateWord::muted), StateWord::muted, 0},
        {status(FeatureState::live, Tone::warn, StateWord::muted), StateWord::muted, 1},
        {status(FeatureState::waiting, Tone::off, StateWord::unavailable), StateWord::unavailable, 3},
    };
    for (const auto& c : cases) {
        // Labels each case by its state and tone so that a failing row can be identified.
        SCOPED_TRACE(std::string(text(c.status.state)) + "/" + std::string(text(c.status.tone)));
        EXPECT_EQ(c.status.word(), c.word);
        EXPECT_EQ(c.status.severity(), c.severity);
    }
}

TEST(FeatureStatusTest, WordTextsExistInBothLanguagesAndDiffer) {
    for (auto language : {AppLanguage::en, AppLanguage::ru}) {
        // L::select switches the language globally, so the texts read below come from the selected
        // language.
        L::select(language);
        std::vector<std::string> seen;
        for (auto w : {StateWord::off, StateWord::starting, StateWord::waiting, StateWord::working, StateWord::muted,
                       StateWord::notWorking, StateWord::unavailable}) {
            const auto shown = stateWordText(w);
            EXPECT_NE(shown, "state." + std::string(text(w)));  // a missing key shows as itself
            // Within one language, all seven words must produce distinct texts; seen holds the
            // texts already produced.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), shown), 0) << shown;
            seen.push_back(shown);
        }
    }
    // Restores English so the expectation below, and any later test, reads English text.
    L::select(AppLanguage::en);
    // stateWordText also accepts a whole status and shows its override word rather than the one
    // its state implies.
    EXPECT_EQ(stateWordText(status(FeatureState::live, Tone::ok, StateWord::muted)), "Muted");
}

TEST(FeatureActionTest, EveryActionGetsAFreshUuid) {
    auto a = FeatureAction::make("Turn on", true, [] {});
    auto b = FeatureAction::make("Turn on", true, [] {});
    EXPECT_NE(a.id, b.id);
    // A length of 36 is the dashed UUID layout: index 14 holds the version digit (4) and index 19
    // the variant digit, which must be one of uppercase 8, 9, A or B.
    ASSERT_EQ(a.id.size(), 36u);
    EXPECT_EQ(a.id[14], '4');
    EXPECT_NE(std::string("89AB").find(a.id[19]), std::string::npos);
}

// Minimal host with no runtime, an in-memory config and no-op hooks.
class HostStub : public FeatureHost {
public:
    std::shared_ptr<BridgeRuntime> runtime() const override { return nullptr; }
    const Config& config() const override { return config_; }
    void setConfig(Config c) override { config_ = std::move(c); }
    void saveSoon() override {}
    void startPipeline() override {}
    void tick() override {}
    void runLinkCheck() override {}
    Config config_;
};

// refresh pushes whatever the test stored in next through setStatus, so the test decides each
// status exactly.
class ScriptedFeature : public Feature {
public:
    using Feature::Feature;
    std::string id() const override { return "microphone"; }
    std::string title() const override { return "Mic"; }
    std::string symbolName() const override { return "mic"; }
    std::string summary() const override { return ""; }
    bool isEnabled() const override { return false; }
    void setEnabled(bool) override {}
    void start() override {}
    void stop() override {}
    void refresh() override { setStatus(next); }
    FeatureStatus next;
};

TEST(FeatureTest, ChangeIsSignalledOnlyWhenSomethingVisibleChanges) {
    HostStub host;
    ScriptedFeature feature(host);
    // A feature that has never been refreshed reports off with an off tone.
    EXPECT_EQ(feature.status().state, FeatureState::off);
    EXPECT_EQ(feature.status().tone, Tone::off);

    int changes = 0;
    // The connection is kept so that disconnecting it later stops the counting.
    auto connection = feature.changed().connect([&] { ++changes; });

    feature.next = status(FeatureState::live, Tone::ok);
    feature.next.primaryAction = FeatureAction::make("Mute", false, [] {});
    feature.refresh();
    EXPECT_EQ(changes, 1);
    const auto firstId = feature.status().primaryAction->id;

    // The same card with a freshly made action: no change, and the action keeps its id.
    feature.next.primaryAction = FeatureAction::make("Mute", false, [] {});
    feature.refresh();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(feature.status().primaryAction->id, firstId);

    // A different label is a visible change.
    feature.next.primaryAction = FeatureAction::make("Unmute", false, [] {});
    feature.refresh();
    EXPECT_EQ(changes, 2);
    // An alert counts as visible too.
    feature.next.alert = "careful";
    feature.refresh();
    EXPECT_EQ(changes, 3);

    connection.disconnect();
    // This change happens after disconnect, so the count must stay at 3.
    feature.next.detail = "more";
    feature.refresh();
    EXPECT_EQ(changes, 3);
}

TEST(ChangeSignalTest, AConnectionGoneOutOfScopeOrDroppedMidEmitIsNotCalled) {
    ChangeSignal signal;
    int a = 0, b = 0;
    // This is declared before first so that first's callback can capture it and disconnect it.
    ChangeSignal::Connection second;
    auto first = signal.connect([&] {
        ++a;
        second.disconnect();
    });
    second = signal.connect([&] { ++b; });
    {
        // The scoped connection is destroyed at the closing brace, before fire runs.
        auto scoped = signal.connect([&] { ++b; });
    }
    // First runs and disconnects second during the emit, and scoped is already gone, so b stays 0.
    signal.fire();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace tessavane
