// Discovery against a real avahi-daemon confined to the loopback interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <sstream>
#include <thread>

#include <asio/executor_work_guard.hpp>

#include "avahi_daemon.h"
#include "core/discovery/discover_command.h"
#include "core/discovery/discovery_browser.h"
#include "core/discovery/receiver_discovery.h"
#include "crypto/crypto.h"
#include "discovery/discovery_tag.h"
#include "discovery/discovery_txt.h"
#include "support/prerequisite.h"
#include "test_peer/dns_sd_advertiser.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using testing::Child;

// Each test has a key of its own: services of other tests may linger in the daemon's cache.
struct Key {
    // A fresh random 32-byte key for each test, in base64, the form DiscoveryTag expects.
    std::string psk = crypto::base64Encode(crypto::randomBytes(32));
    // The tag is derived from the key and is dereferenced at once, which relies on a freshly
    // encoded key always giving a tag.
    std::string tag = *DiscoveryTag::tagForBase64Key(psk);
};

// Adding the process id keeps instance names apart from those of other runs on the same daemon.
std::string unique(const std::string& base) { return base + " " + std::to_string(getpid()); }

// Builds an avahi-publish -s command line: options from extra come before the instance name, then
// the service type, the SRV port 47702 and the TXT entries.
std::vector<std::string> publishing(const std::string& name, const std::vector<std::string>& txt,
                                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"avahi-publish", "-s"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {name, "_tessavane._udp", "47702"});
    argv.insert(argv.end(), txt.begin(), txt.end());
    return argv;
}

// The object returned ends the publisher, and with it the advertisement, when it goes out of
// scope.
Child publish(const std::string& name, const std::vector<std::string>& txt, const std::vector<std::string>& extra = {}) {
    return Child(publishing(name, txt, extra));
}

// Every list a browser delivers, with a bounded wait for one that fits.
struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<DiscoveredHost>> lists;

    // The callback runs on the browser's own thread, so each list is stored under the lock and
    // waiters are woken.
    void attach(DiscoveryBrowser& browser) {
        browser.setOnChange([this](std::vector<DiscoveredHost> hosts) {
            std::lock_guard guard(lock);
            lists.push_back(std::move(hosts));
            changed.notify_all();
        });
    }
    // Only the newest list is looked at each time the condition is checked. The last host in it
    // that fits is returned, or nullopt when none fits before the limit.
    std::optional<DiscoveredHost> waitFor(const std::function<bool(const DiscoveredHost&)>& fits, std::chrono::seconds limit) {
        std::unique_lock guard(lock);
        std::optional<DiscoveredHost> found;
        changed.wait_for(guard, limit, [&] {
            if (lists.empty()) return false;
            for (const auto& host : lists.back())
                if (fits(host)) found = host;
            return found.has_value();
        });
        return found;
    }
};

// The do/while(0) wrapper makes the macro act as one statement; any reason from
// ensureLoopbackAvahi() goes to MISSING_PREREQUISITE.
#define REQUIRE_AVAHI()                                                              \
    do {                                                                             \
        if (auto why = testing::ensureLoopbackAvahi()) MISSING_PREREQUISITE(*why);   \
    } while (0)

TEST(DiscoveryAvahi, BrowsesAndResolvesToLoopback) {
    REQUIRE_AVAHI();
    Key key;
    std::string name = unique("Tessavane Browse");
    // Includes a name padded with spaces and an "extra" entry with no '=', so trimming and
    // tolerance of odd TXT entries are checked.
    Child publisher = publish(name, {"v=3", "port=47710", "name=  Living Room  ", "tag=" + key.tag, "extra"});
    ASSERT_TRUE(publisher.running());

    auto browser = DiscoveryBrowser::create();
    Watch watch;
    watch.attach(*browser);
    browser->start();
    // Waits until the host is both listed and resolved; the first lists may name it without an
    // address.
    auto host = watch.waitFor([&](const DiscoveredHost& h) { return h.id == name && !h.address.empty(); }, 15s);
    ASSERT_TRUE(host) << "the published service was not found and resolved";
    EXPECT_EQ(host->name, "Living Room");
    EXPECT_EQ(host->address, "127.0.0.1");
    EXPECT_EQ(host->port, 47710);  // from the TXT record, not the SRV port
    EXPECT_EQ(host->version, 3);
    EXPECT_EQ(host->tag, key.tag);

    // Stop, then start: the cached address comes with the very first list that names the host.
    browser->stop();
    // The empty task runs only after the work stop() queued, so the list checked below is the one
    // stop() delivered.
    browser->queue().sync([] {});
    {
        std::lock_guard guard(watch.lock);
        // Stopping delivers an empty list; clearing the stored lists makes sure the next wait sees
        // only lists from after the restart.
        ASSERT_TRUE(watch.lists.back().empty());
        watch.lists.clear();
    }
    browser->start();
    auto again = watch.waitFor([&](const DiscoveredHost& h) { return h.id == name; }, 15s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address, "127.0.0.1");
}

TEST(DiscoveryAvahi, UnresolvableServiceStaysListedWithoutAddress) {
    REQUIRE_AVAHI();
    std::string name = unique("Tessavane Nowhere");
    // The service points at a host name that has no address record.
    Child publisher = publish(name, {"v=1", "port=47702"}, {"-H", "tessavane-nowhere-" + std::to_string(getpid()) + ".local"});
    std::string good = unique("Tessavane Here");
    // Its name "zz here" sorts after "Tessavane Nowhere", so finding it first in the list shows
    // that resolved hosts are put ahead of unresolved ones.
    Child resolvable = publish(good, {"v=1", "port=47702", "name=zz here"});

    auto browser = DiscoveryBrowser::create();
    Watch watch;
    watch.attach(*browser);
    browser->start();
    // Waiting for the resolvable service first shows that browsing works before the unresolved one
    // is judged.
    ASSERT_TRUE(watch.waitFor([&](const DiscoveredHost& h) { return h.id == good && !h.address.empty(); }, 15s));
    auto missing = watch.waitFor([&](const DiscoveredHost& h) { return h.id == name; }, 5s);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->address, "");
    // After the resolution limit has passed, the service must still be listed, only without an
    // address.
    std::this_thread::sleep_for(4s);  // past the 3 s resolution limit
    std::lock_guard guard(watch.lock);
    const auto& last = watch.lists.back();
    ASSERT_GE(last.size(), 2u);
    EXPECT_FALSE(last.front().address.empty());  // resolved hosts come first whatever their names
    for (const auto& h : last)
        if (h.id == name) EXPECT_EQ(h.address, "");
}

TEST(DiscoveryAvahi, DiscoverReportsOurReceiver) {
    REQUIRE_AVAHI();
    Key key;
    std::string name = unique("Tessavane Report");
    // The TXT name is the instance name, so the report lines below can be matched by it.
    Child publisher = publish(name, {"v=1", "port=47702", "name=" + name, "tag=" + key.tag});
    {
        // Wait until the daemon knows the service, so the timed search only measures our side.
        auto browser = DiscoveryBrowser::create();
        Watch watch;
        watch.attach(*browser);
        browser->start();
        ASSERT_TRUE(watch.waitFor([&](const DiscoveredHost& h) { return h.id == name && !h.address.empty(); }, 15s));
    }

    std::ostringstream out;
    EXPECT_EQ(runDiscover(key.psk, "192.168.1.99:47702", {"--seconds", "2"}, out), 0);
    std::string report = out.str();
    EXPECT_TRUE(report.starts_with("tag of this computer: " + key.tag + "\nsearching for 2 s\u2026\n")) << report;
    EXPECT_NE(report.find("  " + name + "  127.0.0.1:47702  v1  tag=" + key.tag + "  \u2190 ours\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nverdict: the tag matched: 127.0.0.1:47702\n"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("the config address would move to 127.0.0.1:47702 (currently 192.168.1.99:47702)\n")) << report;

    std::ostringstream unpaired;
    // An empty key means this computer has no tag; the same host must then be shown as paired with
    // someone else.
    runDiscover("", "", {"--seconds", "2"}, unpaired);
    std::string text = unpaired.str();
    EXPECT_TRUE(text.starts_with("tag of this computer: none \u2014 no key is set, autoconnect is off\n")) << text;
    EXPECT_NE(text.find("  " + name + "  127.0.0.1:47702  v1  tag=" + key.tag + "  (paired with someone)\n"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("verdict: this computer is not paired with any PC yet \u2014 it needs the short code from the PC screen\n"))
        << text;
}

TEST(DiscoveryAvahi, FollowsTheTestPeersAdvertisement) {
    REQUIRE_AVAHI();
    Key key;
    std::string name = unique("Tessavane Peer");
    test_peer::DnsSdAdvertiser advertiser;
    // The advertised service uses port 47702 while its TXT record names port 47720; the retarget
    // expected below uses the TXT port.
    auto failure = advertiser.start(name, 47702, DiscoveryTxt::render(1, 47720, "Peer PC", key.tag));
    ASSERT_EQ(failure, std::nullopt) << *failure;

    auto main = std::make_shared<IoMainQueue>();
    // Without the guard run_for would return as soon as the queue had no work, and the loop below
    // would spin instead of waiting.
    auto keepRunning = asio::make_work_guard(main->context());  // run_for waits for work instead of returning
    // ReceiverDiscovery delivers its events on the installed main queue, so the queue must be
    // installed before create().
    MainQueue::install(main);
    auto discovery = ReceiverDiscovery::create();
    std::vector<std::string> retargets;
    discovery->setOnRetarget([&](const std::string& target) { retargets.push_back(target); });
    // The stored target is an address the peer never uses, so finding the peer must cause a
    // retarget.
    discovery->setCurrentTarget("10.1.1.1:47702");
    discovery->setOwnTag(key.tag);
    discovery->start();
    auto end = std::chrono::steady_clock::now() + 15s;
    while (retargets.empty() && std::chrono::steady_clock::now() < end) main->context().run_for(100ms);
    main->context().run_for(500ms);  // later lists naming the same host must not call again
    EXPECT_EQ(retargets, (std::vector<std::string>{"127.0.0.1:47720"}));
    EXPECT_TRUE(discovery->searching());
    EXPECT_EQ(discovery->lastError(), std::nullopt);
    ASSERT_TRUE(discovery->choice().host);
    EXPECT_EQ(discovery->choice().host->name, "Peer PC");
    discovery->stop();
    discovery.reset();
    // The discovery is stopped and released before the main queue is uninstalled.
    MainQueue::install(nullptr);
}

TEST(DiscoveryAvahi, FollowsAReceiverThatMovesToAnotherAddress) {
    REQUIRE_AVAHI();
    using clock = std::chrono::steady_clock;
    Key key;
    const std::string name = unique("Tessavane Mover");
    const std::string hostA = "tessavane-a-" + std::to_string(getpid()) + ".local";
    const std::string hostB = "tessavane-b-" + std::to_string(getpid()) + ".local";
    std::optional<Child> addressA;
    // Publishes address records for two host names; the receiver's service points at one of them
    // and is later moved to the other.
    addressA.emplace(std::vector<std::string>{"avahi-publish", "-a", "-R", hostA, "127.0.0.2"});
    Child addressB({"avahi-publish", "-a", "-R", hostB, "127.0.0.3"});
    const std::vector<std::string> txt{"v=1", "port=47720", "tag=" + key.tag};
    std::optional<Child> receiver;
    // Kept in an optional so that move() can withdraw the service and publish it again.
    receiver.emplace(publishing(name, txt, {"-H", hostA}));

    auto main = std::make_shared<IoMainQueue>();
    auto keepRunning = asio::make_work_guard(main->context());
    MainQueue::install(main);
    auto discovery = ReceiverDiscovery::create();
    std::vector<std::string> retargets;
    discovery->setOnRetarget([&](const std::string& target) { retargets.push_back(target); });
    discovery->setCurrentTarget("10.1.1.1:47702");
    discovery->setOwnTag(key.tag);
    // Runs the main queue in 50 ms slices until the most recent retarget equals target, or until
    // the limit passes.
    auto waitForTarget = [&](const std::string& target, std::chrono::seconds limit) {
        auto end = clock::now() + limit;
        while (clock::now() < end && (retargets.empty() || retargets.back() != target)) main->context().run_for(50ms);
        return !retargets.empty() && retargets.back() == target;
    };
    // The receiver leaves and comes back under the same name elsewhere; returns when it is back.
    auto move = [&](const std::string& host) {
        // Resetting ends the old publisher with SIGTERM and waits for it, so the old record is
        // withdrawn before the new one appears.
        receiver.reset();
        receiver.emplace(publishing(name, txt, {"-H", host}));
        return clock::now();
    };

    discovery->start();
    ASSERT_TRUE(waitForTarget("127.0.0.2:47720", 15s)) << "the receiver was never followed";

    auto moved = move(hostB);
    // Following a move must take under 3 seconds, well under the 15 seconds allowed for the first
    // discovery.
    EXPECT_TRUE(waitForTarget("127.0.0.3:47720", 3s)) << "still at " << (retargets.empty() ? "" : retargets.back());
    EXPECT_LT(clock::now() - moved, 3s);

    // The address a scan of its own reports is the new one too.
    std::ostringstream out;
    // The configured address is the old one, so the scan must report the new address and propose
    // the move.
    EXPECT_EQ(runDiscover(key.psk, "127.0.0.2:47720", {"--seconds", "2"}, out), 0);
    EXPECT_NE(out.str().find("127.0.0.3:47720  v1  tag=" + key.tag + "  \u2190 ours\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("the config address would move to 127.0.0.3:47720"), std::string::npos) << out.str();

    // Moved back while nobody searched: the cached address must not stick.
    discovery->stop();
    moved = move(hostA);
    discovery->start();
    EXPECT_TRUE(waitForTarget("127.0.0.2:47720", 3s)) << "still at " << (retargets.empty() ? "" : retargets.back());
    EXPECT_LT(clock::now() - moved, 3s);

    // The host keeps its name and service record but takes another address.
    addressA.reset();
    moved = clock::now();
    addressA.emplace(std::vector<std::string>{"avahi-publish", "-a", "-R", hostA, "127.0.0.4"});
    EXPECT_TRUE(waitForTarget("127.0.0.4:47720", 3s)) << "still at " << (retargets.empty() ? "" : retargets.back());
    EXPECT_LT(clock::now() - moved, 3s);

    discovery->stop();
    discovery.reset();
    MainQueue::install(nullptr);
}

}  // namespace
}  // namespace tessavane
