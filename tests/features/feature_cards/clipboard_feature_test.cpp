/*
 * Tests the clipboard feature card against an in-memory clipboard and a BulkPeer that plays the
 * PC. Each Bench wires a FakeHost with the clipboard switched on, a FakeRuntime whose bulk channel
 * is the peer's local end and whose capture device marks the link as up, a manual clock and a
 * FakeSurface, and then builds the feature from them. A table of Rows feeds one parameterized
 * test: each row's setup changes the bench, a single refresh derives the status, and the status
 * fields and the action are compared. The remaining tests cover when copies are offered, echoes,
 * copies made while the link is down, refusals, secret items and clearing a failure.
 */
#include "features/clipboard/feature/clipboard_feature.h"

#include <gtest/gtest.h>

#include <functional>

#include "bulk/bulk_types.h"
#include "features/feature_cards/bulk_peer.h"
#include "features/feature_cards/feature_fakes.h"
#include "features/feature_cards/status_rows.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using testing::BulkPeer;
using testing::expectRowAction;
using testing::FakeHost;
using testing::FakeRuntime;
using testing::ManualClock;
using testing::RouteLog;

// Tests build expected items and their describe() text through this same helper, so they match
// what the feature shows byte for byte.
ClipboardItem text(std::string_view s) { return ClipboardItem::make(BulkFormat::utf8Text, Bytes(s.begin(), s.end())); }

// A clipboard in memory that announces its changes, as X11 and data-control do.
class FakeSurface : public ClipboardSurface {
public:
    std::int64_t changeCount() const override { return count; }
    std::optional<ClipboardItem> read() override { return content; }
    void write(const ClipboardItem& item) override {
        // An opaque item empties the clipboard instead of being stored; either way the count
        // rises, so a later poll sees a change.
        content = item.format == BulkFormat::opaque ? std::nullopt : std::optional(item);
        ++count;
    }
    void onChange(std::function<void()> changed) override { announce = std::move(changed); }
    bool seesChangesInBackground() const override { return background; }

    // Someone copies something on this machine; the system may say so.
    void copy(const ClipboardItem& item, bool announced = true) {
        content = item;
        // The count rises even for an unannounced copy, which is the only way a poll can notice
        // it.
        ++count;
        // The callback runs synchronously and only once the feature has registered through
        // onChange, so an announced copy can be offered before copy() returns.
        if (announced && announce) announce();
    }

    std::int64_t count = 0;
    std::optional<ClipboardItem> content;
    std::function<void()> announce;
    // The desktopHidesTheClipboard row sets this to false to get the no-background-access detail.
    bool background = true;
};

struct Bench {
    // The body runs after every member, the feature included, has been built, so the queue is
    // installed only once construction is finished.
    Bench() { MainQueue::install(main); }
    ~Bench() {
        // The feature is dropped while the main queue is still installed, before the queue is
        // uninstalled.
        feature.reset();
        MainQueue::install(nullptr);
    }

    // Declared before peer and runtime because they are built from it in declaration order; the
    // runtime lambda reads peer.local, so peer must come first as well.
    std::shared_ptr<IoMainQueue> main = std::make_shared<IoMainQueue>();
    BulkPeer peer{main};
    FakeHost host = [] {
        FakeHost h;
        h.config_.clipboard = true;
        return h;
    }();
    std::shared_ptr<FakeRuntime> runtime = [this] {
        auto r = std::make_shared<FakeRuntime>();
        r->channel = peer.local;
        // With a device set, FakeRuntime reports both capturing and linkUp.
        r->device = "TestMic";  // the pipeline is up
        return r;
    }();
    ManualClock clock;
    RouteLog routes;
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    // Built last, from members that are already initialized; the clock is the only source of time
    // for the "ago" text.
    std::unique_ptr<ClipboardFeature> feature =
        std::make_unique<ClipboardFeature>(host, FeatureEnvironment{runtime, routes.routes(), clock.reader()}, surface);

    void refreshes(int n) {
        for (int i = 0; i < n; ++i) feature->refresh();
    }
    // The PC copies something; it lands here.
    void fromPeer(const std::string& s) {
        // Records the count first, so the wait below ends on this item and not on earlier ones.
        const std::size_t before = feature->received();
        peer.remote->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(s.begin(), s.end()), text(s).describe(),
                           bulkNow());
        // ASSERT_TRUE inside this void helper returns only from the helper; the calling test
        // carries on after a failure here.
        ASSERT_TRUE(peer.pump([&] { return std::size_t(feature->received()) > before; }));
    }
};

// One expected status for the table. Headline and detail are functions because some of them need
// the bench or the L text at check time; when alertIsDetail is set, the alert must equal the
// detail, and otherwise there must be no alert. actionKey, toggles and effect are handed to
// expectRowAction.
struct Row {
    std::string name;
    std::function<void(Bench&)> setup;
    FeatureState state;
    Tone tone;
    std::function<std::string(Bench&)> headline;
    std::function<std::string(Bench&)> detail;
    bool alertIsDetail = false;
    std::optional<std::string> actionKey;
    bool toggles = false;
    std::function<void(Bench&)> effect;
};

std::function<std::string(Bench&)> key(std::string k) {
    // The lookup is put off until the row is checked, rather than done when the table is built.
    return [k](Bench&) { return L::t(k); };
}

std::vector<Row> rows() {
    return {
        {"offWhenAbsent", [](Bench& b) { b.host.config_.clipboard.reset(); }, FeatureState::off, Tone::off,
         key("clip.off.headline"), key("clip.off.detail"), false, "clip.action.turnOn", true,
         [](Bench& b) {
             // After the action, the switch is on in the host config, has been pushed to the
             // runtime config, and the feature runs.
             EXPECT_EQ(b.host.config().clipboard, true);
             EXPECT_EQ(b.runtime->config->clipboard, true);
             EXPECT_TRUE(b.feature->running());
         }},
        {"unconfiguredEvenWhileDown",
         [](Bench& b) {
             // A cleared target together with a lost device still reads as unconfigured, so this
             // state outranks waiting for the link.
             b.host.config_.target.clear();
             b.runtime->device.reset();
         },
         FeatureState::error, Tone::bad, key("clip.unconfigured.headline"), key("mic.unconfigured.detail"), false,
         "action.setUp", false, [](Bench& b) { EXPECT_EQ(b.routes.pairing, 1); }},
        {"tooLargeToOffer",
         [](Bench& b) {
             // The refresh starts the feature first; otherwise nothing would watch the copy below.
             b.feature->refresh();
             // One byte over kBulkClipboardLimit is enough to fail the offer; the tooLarge text
             // then becomes both the detail and the alert.
             b.surface->copy(ClipboardItem::make(BulkFormat::utf8Text, Bytes(kBulkClipboardLimit + 1, 'x')));
         },
         FeatureState::error, Tone::bad, key("clip.failed.headline"),
         [](Bench&) { return std::string(BulkError::tooLarge(kBulkClipboardLimit).what()); }, true,
         "clip.action.turnOff", true, [](Bench& b) { EXPECT_FALSE(b.feature->running()); }},
        {"linkDown", [](Bench& b) { b.runtime->device.reset(); }, FeatureState::waiting, Tone::warn,
         key("clip.waiting.headline"), key("clip.waiting.detail"), false, "action.checkLink", false,
         [](Bench& b) {
             EXPECT_EQ(b.routes.pairing, 1);
             // The checkLink action is counted twice over: once through the pairing route and once
             // as a host link check.
             EXPECT_EQ(b.host.linkChecks, 1);
         }},
        {"sending",
         [](Bench& b) {
             b.feature->refresh();
             // The announced copy starts an offer at once; the peer is never pumped, so the
             // progress is 0 of 0.
             b.surface->copy(text("hello"));
         },
         FeatureState::live, Tone::ok, [](Bench&) { return L::t("clip.sending.headline", text("hello").describe()); },
         [](Bench&) { return L::percent(0, 0); }, false, "clip.action.turnOff", true, {}},
        {"receiving",
         [](Bench& b) {
             b.feature->refresh();
             b.peer.remote->offer(BulkKind::clipboard, BulkFormat::png, Bytes(5000, 7), "Picture", bulkNow());
             // A single pump step is enough to leave the transfer in progress on the feature's
             // channel without finishing it.
             b.peer.pump([&] { return !b.peer.local->progress().empty(); }, 1);
         },
         FeatureState::live, Tone::ok, [](Bench&) { return L::t("clip.receiving.headline", "Picture"); },
         [](Bench&) { return L::percent(0, 0); }, false, "clip.action.turnOff", true, {}},
        {"liveNothingYet", [](Bench&) {}, FeatureState::live, Tone::ok, key("clip.live.headline"),
         key("clip.last.none"), false, "clip.action.turnOff", true, {}},
        {"liveAfterAnItemArrived",
         [](Bench& b) {
             b.feature->refresh();
             b.fromPeer("from the PC");
             // Ninety seconds on the manual clock give the L::ago(90) part of the detail, and the
             // item came in, so the text uses "in".
             b.clock.now += 90s;
         },
         FeatureState::live, Tone::ok, key("clip.live.headline"),
         [](Bench&) { return L::t("clip.last.line", text("from the PC").describe(), L::t("clip.last.in"), L::ago(90)); },
         false, "clip.action.turnOff", true, {}},
        {"desktopHidesTheClipboard", [](Bench& b) { b.surface->background = false; }, FeatureState::live, Tone::ok,
         key("clip.live.headline"), key("clip.noBackgroundAccess"), false, "clip.action.turnOff", true, {}},
        {"passwordKeptHere",
         [](Bench& b) {
             b.feature->refresh();
             // A secret item copied while running is kept here; the card says so in place of a
             // last-item line.
             b.surface->copy(ClipboardItem::secretItem());
         },
         FeatureState::live, Tone::ok, key("clip.live.headline"), key("clip.secret.kept"), false, "clip.action.turnOff",
         true, {}},
    };
}

class ClipboardStatusTest : public ::testing::TestWithParam<Row> {};

TEST_P(ClipboardStatusTest, DerivesTheRowAndItsAction) {
    const Row& row = GetParam();
    Bench b;
    row.setup(b);
    // This refresh comes after setup, so the status reflects what setup changed.
    b.feature->refresh();
    const FeatureStatus& s = b.feature->status();
    EXPECT_EQ(s.state, row.state);
    EXPECT_EQ(s.tone, row.tone);
    EXPECT_EQ(s.headline, row.headline(b));
    EXPECT_EQ(s.detail, row.detail(b));
    EXPECT_EQ(s.alert, row.alertIsDetail ? std::optional(s.detail) : std::nullopt);
    // No row in this table expects a word override.
    EXPECT_FALSE(s.wordOverride);
    expectRowAction(s, row, b);
}

// Each row's name becomes its test name, so names must be unique and usable as test identifiers.
INSTANTIATE_TEST_SUITE_P(EveryRow, ClipboardStatusTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

TEST(ClipboardFeatureTest, AnnouncedCopyIsOfferedAtOnceAndUnannouncedOnTheFifthRefresh) {
    Bench b;
    b.feature->refresh();  // running; the first poll comes on the fifth refresh
    b.surface->copy(text("now"));
    // The counter rises as soon as a bulkOffer packet is queued toward the peer, so it counts
    // offers before any pump.
    EXPECT_EQ(b.peer.offersToPeer(), 1u) << "no refresh needed for an announced change";
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->sent() == 1; }));
    EXPECT_EQ(b.peer.deliveries.size(), 1u);

    b.surface->copy(text("quiet"), false);
    EXPECT_EQ(b.peer.offersToPeer(), 1u) << "an unannounced change waits for a poll";
    int refreshes = 0;
    // Stops at the second offer, or after ten refreshes so a broken poll cannot loop forever.
    while (b.peer.offersToPeer() == 1 && refreshes < 10) {
        b.feature->refresh();
        ++refreshes;
    }
    EXPECT_EQ(b.peer.offersToPeer(), 2u);
    EXPECT_LE(refreshes, ClipboardFeature::refreshesPerPoll) << "every fifth refresh polls all the same";
}

TEST(ClipboardFeatureTest, ItemsFromThePcLandAndAreNotSentBack) {
    Bench b;
    b.feature->refresh();
    b.fromPeer("x");
    // The delivered item is written to the surface and recorded as incoming.
    EXPECT_EQ(b.surface->content, text("x"));
    EXPECT_EQ(b.feature->lastDirection(), BulkDirection::incoming);
    // The polls in these refreshes see the change the feature wrote itself and do not treat it as
    // a local copy.
    b.refreshes(10);
    // The same text copied again is taken to be the item that came from the PC, so no offer goes
    // out.
    b.surface->copy(text("x"));  // copied again here, unchanged
    EXPECT_EQ(b.peer.offersToPeer(), 0u);

    // The PC sends x; y is copied here and delivered; x copied again now goes.
    b.surface->copy(text("y"));
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->sent() == 1; }));
    // With y sent in between, x differs from the last item, so it is offered again; that makes two
    // offers.
    b.surface->copy(text("x"));
    EXPECT_EQ(b.peer.offersToPeer(), 2u);
}

TEST(ClipboardFeatureTest, CopyWhileTheLinkIsDownIsNotSentLater) {
    Bench b;
    b.runtime->device.reset();
    // Five refreshes are one full poll cycle while the link is down.
    b.refreshes(5);
    b.surface->copy(text("while down"));
    b.refreshes(5);
    b.runtime->device = "TestMic";
    b.refreshes(10);
    // The copy made while the link was down is never offered, even once the link is back and polls
    // have run.
    EXPECT_EQ(b.peer.offersToPeer(), 0u);
    b.surface->copy(text("after"));
    // Only a copy made after the link returns is offered, and being announced it goes at once.
    EXPECT_EQ(b.peer.offersToPeer(), 1u);
}

TEST(ClipboardFeatureTest, OffersFromThePcOfWhatIsHereAreNotPulledAndNothingIsPulledWhileOff) {
    Bench b;
    b.feature->refresh();
    b.surface->copy(text("mine"));
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->sent() == 1; }));
    // Once the send is finished, the feature's channel has no transfer left in progress.
    EXPECT_TRUE(b.peer.local->progress().empty());
    // The PC offers the same back: refused as already here.
    b.peer.remote->offer(BulkKind::clipboard, BulkFormat::utf8Text, text("mine").bytes, "again", bulkNow());
    ASSERT_TRUE(b.peer.pump([&] { return !b.peer.results.empty(); }));
    // The PC's offer of the very bytes already on this clipboard is answered alreadyThere, so
    // nothing is received.
    EXPECT_EQ(b.peer.results.back().outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(b.feature->received(), 0);

    b.feature->setEnabled(false);
    b.peer.remote->offer(BulkKind::clipboard, BulkFormat::utf8Text, text("new").bytes, "new", bulkNow());
    ASSERT_TRUE(b.peer.pump([&] { return b.peer.results.size() == 2; }));
    // While the feature is off, even new content is answered alreadyThere and the clipboard keeps
    // the old item.
    EXPECT_EQ(b.peer.results.back().outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(b.surface->content, text("mine"));
}

TEST(ClipboardFeatureTest, WhatAPasswordManagerMarkedSecretIsNeverSent) {
    Bench b;
    b.feature->refresh();
    b.surface->copy(text("before"));
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->sent() == 1; }));

    // Announced and also polled on later refreshes: nothing goes, whichever way it is seen.
    b.surface->copy(ClipboardItem::secretItem());
    // Two poll cycles make sure at least one poll sees the secret item as well as the
    // announcement.
    b.refreshes(2 * ClipboardFeature::refreshesPerPoll);
    // The unannounced copy is met only by the polls that follow, and those must not send it
    // either.
    b.surface->copy(ClipboardItem::secretItem(), false);
    b.refreshes(2 * ClipboardFeature::refreshesPerPoll);
    // The one offer is the "before" item.
    EXPECT_EQ(b.peer.offersToPeer(), 1u);
    EXPECT_TRUE(b.feature->keptSecret());
    EXPECT_EQ(b.feature->status().detail, L::t("clip.secret.kept")) << "the card says nothing was sent";

    // The next ordinary copy goes as always, and the card speaks of it again.
    b.surface->copy(text("after"));
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->sent() == 2; }));
    // An ordinary copy ends the kept-secret state once it is sent.
    EXPECT_FALSE(b.feature->keptSecret());
    b.feature->refresh();
    EXPECT_NE(b.feature->status().detail.find(L::t("clip.last.out")), std::string::npos) << b.feature->status().detail;
}

TEST(ClipboardFeatureTest, SwitchingOffAndOnClearsAnOfferFailure) {
    Bench b;
    b.feature->refresh();
    b.surface->copy(ClipboardItem::make(BulkFormat::utf8Text, Bytes(kBulkClipboardLimit + 1, 'x')));
    // The oversized copy fails at offer time, so the failure is there without any pump.
    ASSERT_TRUE(b.feature->failure());
    b.feature->setEnabled(false);
    b.feature->setEnabled(true);
    // Switching off and on again clears the failure, and the card goes back to live.
    EXPECT_FALSE(b.feature->failure());
    EXPECT_EQ(b.feature->status().state, FeatureState::live);
}

}  // namespace
}  // namespace tessavane
