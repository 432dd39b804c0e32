// The link in a network namespace of its own whose route to the PC goes away
// and comes back: the send error shows while the route is gone and is gone once
// the PC answers again. The two ends sit in two private namespaces joined by a
// veth pair, so nothing reaches any real network.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "core/cli/headless.h"
#include "core/link/sender.h"
#include "link_test_support.h"
#include "receiver.h"
#include "support/prerequisite.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using test_peer::Receiver;

bool run(const std::string& command) { return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces, "<base>-link" (192.0.2.1) and "<base>-pc" (192.0.2.2), joined by a veth pair.
class NamespacePair {
public:
    NamespacePair() : base_("tv-link-" + std::to_string(::getpid())) {
        ok_ = run("ip netns add " + link()) && run("ip netns add " + pc()) &&
              run("ip link add " + base_ + "a netns " + link() + " type veth peer name " + base_ + "b netns " + pc()) &&
              run("ip -n " + link() + " addr add 192.0.2.1/30 dev " + base_ + "a") &&
              run("ip -n " + pc() + " addr add 192.0.2.2/30 dev " + base_ + "b") &&
              run("ip -n " + link() + " link set " + base_ + "a up") && run("ip -n " + pc() + " link set " + base_ + "b up") &&
              run("ip -n " + link() + " link set lo up") && run("ip -n " + pc() + " link set lo up");
    }
    ~NamespacePair() {
        run("ip netns del " + link());
        run("ip netns del " + pc());
    }
    bool ok() const { return ok_; }
    std::string link() const { return base_ + "-link"; }
    std::string pc() const { return base_ + "-pc"; }
    bool dropRoute() { return run("ip -n " + link() + " route del 192.0.2.0/30 dev " + base_ + "a"); }
    bool restoreRoute() { return run("ip -n " + link() + " route add 192.0.2.0/30 dev " + base_ + "a"); }

    // Runs `work` on a thread inside the namespace; threads it starts stay there.
    static bool inside(const std::string& name, const std::function<void()>& work) {
        bool entered = false;
        std::thread([&] {
            const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            entered = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (entered) work();
        }).join();
        return entered;
    }

private:
    std::string base_;
    bool ok_ = false;
};

TEST(SenderNamespace, ASendErrorIsClearedOnceTheRouteIsBack) {
    if (::geteuid() != 0) MISSING_PREREQUISITE("network namespaces need root");
    NamespacePair namespaces;
    if (!namespaces.ok())
        MISSING_PREREQUISITE("network namespaces or veth pairs cannot be made here (ip, from iproute2, and root)");

    const Bytes key(32, 0x51);
    std::unique_ptr<Receiver> receiver;
    std::optional<std::uint16_t> port;
    std::string error;
    ASSERT_TRUE(NamespacePair::inside(namespaces.pc(), [&] {
        receiver = std::make_unique<Receiver>(Receiver::Settings{.key = key, .address = "192.0.2.2"});
        port = receiver->start(&error);
    }));
    ASSERT_TRUE(port) << error;
    std::shared_ptr<Sender> sender;
    ASSERT_TRUE(NamespacePair::inside(namespaces.link(), [&] {
        sender = Sender::create({"192.0.2.2", *port}, key, "Namespace Rig");
        sender->start();
    }));

    const auto hello = [&] { sender->sendHello(); };
    const auto statistics = [&] {
        CLI::StatisticsCounts previous;
        return CLI::statisticsLine(sender->snapshot(), 0, false, previous, Sender::WallClock::now());
    };
    hello();
    ASSERT_TRUE(eventually([&] { return sender->lastPongAt().has_value(); }));

    ASSERT_TRUE(namespaces.dropRoute());
    hello();
    EXPECT_NE(statistics().find("(Network is unreachable (Errno 101))"), std::string::npos) << statistics();
    std::this_thread::sleep_for(CLI::statisticsInterval / 5);
    hello();
    EXPECT_NE(statistics().find("Network is unreachable"), std::string::npos) << statistics();

    ASSERT_TRUE(namespaces.restoreRoute());
    // Hellos once a second, as the runtime sends them: two of them must be enough.
    const auto back = std::chrono::steady_clock::now();
    bool cleared = false;
    while (!cleared && std::chrono::steady_clock::now() - back < 2 * 1s) {
        hello();
        cleared = eventually([&] { return statistics().find('(') == std::string::npos; }, 1s);
    }
    EXPECT_TRUE(cleared) << statistics();
    EXPECT_NE(statistics().find("rtt"), std::string::npos) << statistics();
    sender->stop();
}

}  // namespace
}  // namespace tessavane
