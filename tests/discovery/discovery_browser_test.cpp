/*
 * Unit tests for DiscoveryBrowser, ReceiverDiscovery and the discover command, with the network
 * replaced. The browser gets a resolver and a session factory through create(). FakeResolver keeps
 * every look-up pending until the test answers it, and FakeBrowse only counts starts. Tests hand
 * result sets straight to apply() on the browser's queue, and Deliveries records every list passed
 * to setOnChange. ReceiverFixture runs a ReceiverDiscovery over such a browser on an installed
 * IoMainQueue. The DiscoverCommand tests give runDiscover a scan function and compare its text
 * output line by line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>

#include "core/discovery/discover_command.h"
#include "core/discovery/discovery_browser.h"
#include "core/discovery/receiver_discovery.h"
#include "discovery/discovery_tag.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;

// Used together: the report tests expect runDiscover to print kOwnTag as the tag of this key.
const std::string kPsk = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kOwnTag = "5E_iTM-YRrQCCf2tuTZdrA";
// A 22-character tag that differs from kOwnTag, marking a host paired with someone else.
const std::string kOtherTag(22, 'z');

// A browse that only counts how often one was made; tests hand result sets straight to apply().
struct FakeBrowse : BrowseSession {
    explicit FakeBrowse(int* starts, const bool* broken = nullptr) : starts(starts), broken(broken) {}
    void start() override { ++*starts; }
    // Reports failure only when a flag was given and is set, so sessions made without a flag never
    // fail.
    bool failed() const override { return broken && *broken; }
    int* starts;
    const bool* broken;
};

// Resolutions that wait until the test answers them.
struct FakeResolver {
    std::mutex lock;
    std::map<std::string, int> asked;
    std::map<std::string, DiscoveryBrowser::AddressCompletion> pending;

    DiscoveryBrowser::Resolver function() {
        // Each look-up is counted per name and its completion is kept until answer(). A second
        // look-up of the same name replaces the pending completion.
        return [this](const std::string& name, std::chrono::milliseconds timeout, DiscoveryBrowser::AddressCompletion done) {
            // Every look-up must be given the 3-second resolution limit.
            EXPECT_EQ(timeout, 3000ms);
            std::lock_guard guard(lock);
            ++asked[name];
            pending[name] = std::move(done);
        };
    }
    void answer(const std::string& name, std::optional<std::string> host, std::uint16_t port = 47702) {
        DiscoveryBrowser::AddressCompletion done;
        {
            std::lock_guard guard(lock);
            // at() throws when no look-up is pending for the name, which catches answers the
            // browser never asked for.
            done = std::move(pending.at(name));
            pending.erase(name);
        }
        // The completion is called after the lock is released, because it may start a new look-up
        // that calls the resolver function and takes the same lock.
        done(std::move(host), port);
    }
    int times(const std::string& name) {
        std::lock_guard guard(lock);
        // operator[] gives 0 for names that were never asked.
        return asked[name];
    }
};

// Builds a result with TXT entries v=1, port and name, plus tag only when one is given; the port
// stays a string so that bad values can be passed.
ServiceResult service(std::string name, std::string txtName, std::optional<std::string> tag = std::nullopt, std::string port = "47702") {
    ServiceResult result{std::move(name), {{"v", "1"}, {"port", port}, {"name", txtName}}};
    if (tag) result.txt.emplace_back("tag", *tag);
    return result;
}

// Collects what the browser delivers, on its queue.
struct Deliveries {
    std::mutex lock;
    std::vector<std::vector<DiscoveredHost>> lists;
    void attach(DiscoveryBrowser& browser) {
        browser.setOnChange([this](std::vector<DiscoveredHost> hosts) {
            std::lock_guard guard(lock);
            lists.push_back(std::move(hosts));
        });
    }
    std::vector<DiscoveredHost> last(DiscoveryBrowser& browser) {
        // The empty task finishes only after everything queued before it, so the list read next
        // includes every delivery caused so far.
        browser.queue().sync([] {});  // everything posted before has run
        std::lock_guard guard(lock);
        return lists.empty() ? std::vector<DiscoveredHost>{} : lists.back();
    }
    std::size_t count(DiscoveryBrowser& browser) {
        browser.queue().sync([] {});
        std::lock_guard guard(lock);
        return lists.size();
    }
};

std::vector<std::string> names(const std::vector<DiscoveredHost>& hosts) {
    std::vector<std::string> out;
    // An unresolved host shows up as "name@" with nothing after the '@'.
    for (const auto& h : hosts) out.push_back(h.name + "@" + h.address);
    return out;
}

struct BrowserFixture : ::testing::Test {
    int starts = 0;
    FakeResolver resolver;
    Deliveries deliveries;
    // The factory ignores both arguments and hands out a FakeBrowse that counts into starts.
    std::shared_ptr<DiscoveryBrowser> browser = DiscoveryBrowser::create(resolver.function(), [this](auto, auto) {
        return std::unique_ptr<BrowseSession>(new FakeBrowse(&starts));
    });
    void SetUp() override { deliveries.attach(*browser); }
    void apply(std::vector<ServiceResult> set) {
        // apply() runs on the browser's queue and the test waits for it there.
        browser->queue().sync([&] { browser->apply(set); });
    }
};

TEST_F(BrowserFixture, ResultSetsResolveAndSort) {
    apply({service("svc-b", "bravo"), service("svc-a", "Alpha"), service("svc-c", "charlie"),
           service("bad", "no port", std::nullopt, "0"), {"raw", {{"v", "1"}, {"port", "5"}, {"name", std::nullopt}, {"tag", ""}}}});
    // Hosts are sorted by name with case ignored, so "Alpha" comes before "bravo".
    EXPECT_EQ(names(deliveries.last(*browser)), (std::vector<std::string>{"Alpha@", "bravo@", "charlie@", "raw@"}));
    EXPECT_EQ(resolver.times("svc-a"), 1);
    EXPECT_EQ(resolver.times("bad"), 0);

    resolver.answer("svc-c", "192.168.1.30", 999);
    auto list = deliveries.last(*browser);
    // Once resolved, charlie moves ahead of the unresolved hosts whatever its name.
    EXPECT_EQ(names(list), (std::vector<std::string>{"charlie@192.168.1.30", "Alpha@", "bravo@", "raw@"}));
    // The resolved port 999 is ignored; the port comes from the TXT record.
    EXPECT_EQ(list[0].port, 47702);  // the TXT port, not the resolved one

    // A failed resolution leaves the host unresolved until a later result set names it again.
    std::size_t before = deliveries.count(*browser);
    resolver.answer("svc-a", std::nullopt);
    // A failed resolution delivers no new list.
    EXPECT_EQ(deliveries.count(*browser), before);
    apply({service("svc-a", "Alpha"), service("svc-c", "charlie")});
    EXPECT_EQ(resolver.times("svc-a"), 2);
    // svc-c already has an address, so it is not looked up again; svc-b and raw disappear because
    // each result set replaces the previous one.
    EXPECT_EQ(resolver.times("svc-c"), 1);  // cached
    EXPECT_EQ(names(deliveries.last(*browser)), (std::vector<std::string>{"charlie@192.168.1.30", "Alpha@"}));
}

TEST_F(BrowserFixture, SameNamesKeepTheirOrder) {
    apply({service("one", "PC"), service("two", "pc"), service("three", "Zed")});
    // Answering in reverse order checks that the final order does not depend on the order in which
    // look-ups finish.
    resolver.answer("three", "10.0.0.3");
    resolver.answer("two", "10.0.0.2");
    resolver.answer("one", "10.0.0.1");
    auto list = deliveries.last(*browser);
    // Equal names, case aside, keep the order in which they were collected (by instance name).
    EXPECT_EQ(names(list), (std::vector<std::string>{"PC@10.0.0.1", "pc@10.0.0.2", "Zed@10.0.0.3"}));
}

TEST_F(BrowserFixture, StopKeepsTheAddressCacheAndStartMakesOneBrowse) {
    browser->start();
    // A second start while a browse is running makes no new session: starts stays at 1.
    browser->start();
    apply({service("svc", "Desk")});
    resolver.answer("svc", "10.0.0.7");
    EXPECT_EQ(deliveries.last(*browser)[0].address, "10.0.0.7");
    EXPECT_EQ(starts, 1);

    browser->stop();
    // stop() delivers an empty list but keeps the addresses it has found.
    EXPECT_TRUE(deliveries.last(*browser).empty());
    browser->start();
    browser->queue().sync([] {});
    EXPECT_EQ(starts, 2);
    apply({service("svc", "Desk")});
    EXPECT_EQ(deliveries.last(*browser)[0].address, "10.0.0.7");  // at once, from the cache
    // and looked up again, for the receiver may have moved while nobody watched.
    EXPECT_EQ(resolver.times("svc"), 2);
    resolver.answer("svc", "10.0.0.8");
    EXPECT_EQ(deliveries.last(*browser)[0].address, "10.0.0.8");
}

TEST_F(BrowserFixture, AServiceAnnouncedAgainIsLookedUpAgain) {
    auto announced = [](std::uint64_t announcement) {
        ServiceResult result = service("svc", "Desk");
        result.announcement = announcement;
        return result;
    };
    apply({announced(1)});
    resolver.answer("svc", "10.0.0.1");
    // The same announcement number in a later set keeps the known address and asks for no new
    // look-up.
    apply({announced(1), service("other", "Other")});  // the same announcement: the address stands
    EXPECT_EQ(resolver.times("svc"), 1);

    apply({announced(2)});  // the receiver came back: the old address shows until the new one is known
    EXPECT_EQ(resolver.times("svc"), 2);
    EXPECT_EQ(deliveries.last(*browser)[0].address, "10.0.0.1");
    resolver.answer("svc", "10.0.0.2");
    EXPECT_EQ(deliveries.last(*browser)[0].address, "10.0.0.2");

    // Announced again while a look-up runs: once it ends, the newer announcement is looked up.
    apply({announced(3)});
    apply({announced(4)});
    // Announcements 3 and 4 arrive while the look-up for 3 is still pending, so only one look-up
    // is running: times is 3.
    EXPECT_EQ(resolver.times("svc"), 3);
    resolver.answer("svc", "10.0.0.3");
    browser->queue().sync([] {});
    // When that look-up ends, the browser sees that announcement 4 is newer and asks once more.
    EXPECT_EQ(resolver.times("svc"), 4);
    resolver.answer("svc", "10.0.0.4");
    EXPECT_EQ(deliveries.last(*browser)[0].address, "10.0.0.4");
    // After the newest announcement is answered no further look-up follows.
    EXPECT_EQ(resolver.times("svc"), 4);
}

TEST(DiscoveryBrowserStart, AFailedBrowseIsReplacedARunningOneIsNot) {
    int starts = 0;
    bool broken = false;
    // The resolver does nothing, and each session reads the shared broken flag when asked whether
    // it failed.
    auto browser = DiscoveryBrowser::create([](auto, auto, auto) {},
                                            [&](auto, auto) { return std::unique_ptr<BrowseSession>(new FakeBrowse(&starts, &broken)); });
    browser->start();
    browser->start();
    browser->queue().sync([] {});
    EXPECT_EQ(starts, 1);
    broken = true;
    // A session that reports failure is replaced when start() is called, which makes the second
    // session.
    browser->start();
    browser->queue().sync([] {});
    EXPECT_EQ(starts, 2);
}

TEST(DiscoveryBrowserStart, EventsOfAStoppedBrowseAreDropped) {
    int starts = 0;
    std::function<void(std::vector<ServiceResult>)> late;
    // The first factory argument is the callback that carries results; it is kept so the test can
    // call it from outside.
    auto browser = DiscoveryBrowser::create([](auto, auto, auto) {}, [&](auto results, auto) {
        late = results;
        return std::unique_ptr<BrowseSession>(new FakeBrowse(&starts));
    });
    Deliveries deliveries;
    deliveries.attach(*browser);
    browser->start();
    browser->queue().sync([] {});
    ASSERT_TRUE(late);
    late({service("svc", "Desk")});
    EXPECT_EQ(deliveries.last(*browser).size(), 1u);
    browser->stop();
    // The callback is called after stop(); its results must not reach the listeners.
    late({service("svc", "Desk")});  // was on its way when the browse stopped
    EXPECT_TRUE(deliveries.last(*browser).empty());
}

// Builds a host whose id and name are the same, with port 47702 and version 1, ready for
// ReceiverDiscovery and runDiscover.
DiscoveredHost host(std::string name, std::string address, std::optional<std::string> tag) {
    DiscoveredHost h;
    h.id = name;
    h.name = std::move(name);
    h.address = std::move(address);
    h.port = 47702;
    h.tag = std::move(tag);
    h.version = 1;
    return h;
}

struct ReceiverFixture : ::testing::Test {
    int starts = 0;
    std::shared_ptr<IoMainQueue> main = std::make_shared<IoMainQueue>();
    std::shared_ptr<ReceiverDiscovery> discovery;
    std::vector<std::string> retargets;

    void SetUp() override {
        // The main queue is installed before the discovery is created, and TearDown uninstalls it.
        MainQueue::install(main);
        discovery = ReceiverDiscovery::create(DiscoveryBrowser::create(
            [](auto, auto, auto) {}, [this](auto, auto) { return std::unique_ptr<BrowseSession>(new FakeBrowse(&starts)); }));
        discovery->setOnRetarget([this](const std::string& target) { retargets.push_back(target); });
    }
    void TearDown() override { MainQueue::install(nullptr); }
};

TEST_F(ReceiverFixture, OwnTagDecidesOnlyWhenItChanges) {
    discovery->setCurrentTarget("10.0.0.1:47702");
    // With no own tag yet the verdict is unpaired and nothing is retargeted, even though a host
    // carries our tag.
    discovery->receiveHosts({host("ours", "10.0.0.9", kOwnTag)});
    EXPECT_EQ(discovery->choice().verdict, DiscoveryVerdict::unpaired);
    EXPECT_TRUE(retargets.empty());

    discovery->setOwnTag(kOwnTag);
    // Setting the tag makes the decision: the matching host wins, is reported once as
    // "address:port", and becomes the current target.
    EXPECT_EQ(discovery->choice().verdict, DiscoveryVerdict::connect);
    EXPECT_EQ(retargets, (std::vector<std::string>{"10.0.0.9:47702"}));
    EXPECT_EQ(discovery->currentTarget(), "10.0.0.9:47702");

    // Storing a target decides nothing, and neither does the same tag again.
    discovery->setCurrentTarget("10.0.0.1:47702");
    discovery->setOwnTag(kOwnTag);
    EXPECT_EQ(retargets.size(), 1u);

    // The same host named again after the target followed it: no second call.
    discovery->setCurrentTarget("10.0.0.9:47702");
    // The host is already the current target, so hearing it named again causes no call.
    discovery->receiveHosts({host("ours", "10.0.0.9", kOwnTag), host("other", "10.0.0.4", kOtherTag)});
    EXPECT_EQ(retargets.size(), 1u);
    discovery->receiveHosts({host("ours", "fe80::9", kOwnTag)});
    // When the matching host moves to an IPv6 address it is followed, and the address is put in
    // brackets before the port.
    EXPECT_EQ(retargets, (std::vector<std::string>{"10.0.0.9:47702", "[fe80::9]:47702"}));
}

TEST_F(ReceiverFixture, StartStopAndErrors) {
    discovery->setOwnTag(kOwnTag);
    discovery->start();
    // A second start() makes no second browse; starts is checked at the end, after the browser
    // queue has been drained.
    discovery->start();
    EXPECT_TRUE(discovery->searching());
    discovery->receiveHosts({host("other", "10.0.0.4", kOtherTag)});
    // The reason records how many unknown hosts were seen: here one.
    EXPECT_EQ(discovery->choice().reason, DiscoveryReason::onlyStrangers(1));

    discovery->receiveError("no daemon");
    EXPECT_EQ(discovery->lastError(), "no daemon");
    // An error message ends the search; a later nullopt clears the error.
    EXPECT_FALSE(discovery->searching());
    discovery->receiveError(std::nullopt);
    EXPECT_EQ(discovery->lastError(), std::nullopt);

    discovery->stop();
    EXPECT_TRUE(discovery->hosts().empty());
    // After stop() the host list is empty and the reason is an empty network; removing the tag
    // makes the reason the missing key instead.
    EXPECT_EQ(discovery->choice().reason, DiscoveryReason::networkEmpty());
    discovery->setOwnTag(std::nullopt);
    EXPECT_EQ(discovery->choice().reason, DiscoveryReason::noKeyOfOurOwn());
    discovery->browser().queue().sync([] {});
    EXPECT_EQ(starts, 1);
}

TEST_F(ReceiverFixture, BrowserEventsArriveOnTheMainQueue) {
    discovery->setOwnTag(kOwnTag);
    discovery->browser().queue().sync([&] {
        discovery->browser().apply({service("svc", "Desk", kOwnTag)});
    });
    // Browser lists reach ReceiverDiscovery only through the main queue, so nothing arrives before
    // that queue runs.
    EXPECT_TRUE(discovery->hosts().empty());  // not before the main queue runs
    main->context().run_for(200ms);
    ASSERT_EQ(discovery->hosts().size(), 1u);
    EXPECT_EQ(discovery->hosts()[0].name, "Desk");
    // The tag matches, but a host with no address cannot be connected to, so the verdict is
    // noMatch.
    EXPECT_EQ(discovery->choice().verdict, DiscoveryVerdict::noMatch);  // not resolved yet
}

TEST(DiscoveryBrowserNoDaemon, ReportsAMessageInsteadOfHanging) {
    // No system bus at this address, so no daemon can be reached.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessavane-test-bus", 1);
    auto browser = DiscoveryBrowser::create();
    std::promise<std::optional<std::string>> message;
    browser->setOnError([&](std::optional<std::string> text) { message.set_value(std::move(text)); });
    browser->start();
    auto future = message.get_future();
    // The error must come within 5 seconds, not after a long hang.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto text = future.get();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, L::t("discovery.error.noDaemon"));

    std::promise<void> resolvedOnce;
    // A one-off address look-up without a daemon must still call back, with no host and port 0.
    DiscoveryBrowser::address("Nobody", 1000ms, [&](std::optional<std::string> host, std::uint16_t port) {
        EXPECT_EQ(host, std::nullopt);
        EXPECT_EQ(port, 0);
        resolvedOnce.set_value();
    });
    EXPECT_EQ(resolvedOnce.get_future().wait_for(5s), std::future_status::ready);
}

TEST(DiscoverCommand, Seconds) {
    struct Case { std::vector<std::string> rest; double seconds; };
    // The default is 4 seconds. A missing value, extra text, a leading space, a negative number or
    // "inf" all give 4. Other flags before it are skipped, 0 is accepted and the first --seconds
    // counts.
    std::vector<Case> cases = {
        {{}, 4}, {{"--seconds"}, 4}, {{"--seconds", "2.5"}, 2.5}, {{"--seconds", "abc"}, 4}, {{"--seconds", "2s"}, 4},
        {{"--seconds", " 2"}, 4}, {{"--seconds", "-1"}, 4}, {{"--seconds", "inf"}, 4}, {{"--x", "--seconds", "0"}, 0},
        {{"--seconds", "1", "--seconds", "9"}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(discoverSeconds(c.rest), c.seconds) << ::testing::PrintToString(c.rest);
}

TEST(DiscoverCommand, ReportLines) {
    std::vector<DiscoveredHost> hosts = {host("Desk PC", "192.168.1.20", kOwnTag), host("Fe", "fe80::2", kOtherTag),
                                         host("Old", "192.168.1.30", std::nullopt), host("Late", "", kOtherTag)};
    double asked = -1;
    // The injected scan records how long it was asked to search and returns the fixed hosts.
    auto scan = [&](double seconds) {
        asked = seconds;
        return hosts;
    };
    std::ostringstream out;
    EXPECT_EQ(runDiscover(kPsk, "192.168.1.99:47702", {"--seconds", "2.5"}, out, scan), 0);
    EXPECT_EQ(asked, 2.5);
    // The search runs the 2.5 s; its line says whole seconds, cut down.
    EXPECT_EQ(out.str(),
              "tag of this computer: " + kOwnTag + "\n"
              "searching for 2 s\u2026\n"
              "  Desk PC  192.168.1.20:47702  v1  tag=" + kOwnTag + "  \u2190 ours\n"
              "  Fe  [fe80::2]:47702  v1  tag=" + kOtherTag + "  (someone else's)\n"
              "  Old  192.168.1.30:47702  v1  tag=\u2014  (no tag, not paired with anyone)\n"
              "  Late  address not resolved yet  v1  tag=" + kOtherTag + "  (someone else's)\n"
              "\n"
              "verdict: the tag matched: 192.168.1.20:47702\n"
              "the config address would move to 192.168.1.20:47702 (currently 192.168.1.99:47702)\n");

    std::ostringstream same;
    // The leading space in the configured address is ignored, so it counts as equal to the found
    // one.
    runDiscover(kPsk, " 192.168.1.20:47702", {}, same, scan);
    EXPECT_TRUE(same.str().ends_with("verdict: the tag matched: 192.168.1.20:47702\nthe config address is already right\n"));
    std::ostringstream unset;
    runDiscover(kPsk, "", {}, unset, scan);
    // An empty configured address is reported as unset.
    EXPECT_TRUE(unset.str().ends_with("(currently unset)\n"));
}

TEST(DiscoverCommand, NoKeyAndEmptyNetwork) {
    std::vector<DiscoveredHost> hosts = {host("Desk PC", "192.168.1.20", kOwnTag)};
    std::ostringstream out;
    // Without a key the scan still runs for the default 4 seconds, and a host with a tag is
    // described as paired with someone.
    runDiscover("", "10.0.0.1:47702", {}, out, [&](double) { return hosts; });
    EXPECT_EQ(out.str(),
              "tag of this computer: none \u2014 no key is set, autoconnect is off\n"
              "searching for 4 s\u2026\n"
              "  Desk PC  192.168.1.20:47702  v1  tag=" + kOwnTag + "  (paired with someone)\n"
              "\n"
              "verdict: this computer is not paired with any PC yet \u2014 it needs the short code from the PC screen\n");

    std::ostringstream empty;
    // A search of 0 seconds that finds nothing reports an empty network both in the list and in
    // the verdict.
    runDiscover(kPsk, "", {"--seconds", "0"}, empty, [](double) { return std::vector<DiscoveredHost>{}; });
    EXPECT_EQ(empty.str(), "tag of this computer: " + kOwnTag + "\nsearching for 0 s\u2026\nno Tessavane is visible on this network\n\n"
                           "verdict: no Tessavane is visible on this network\n");
}

}  // namespace
}  // namespace tessavane
