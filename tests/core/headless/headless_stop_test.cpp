// tessavane --headless as a process, stopped the ways a user's system stops
// it, and with its secrets and state where other users cannot get at them:
// a private sound server, a fake DualSense in a copy of sysfs and the test
// peer's receiver on loopback.

#include <signal.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <thread>

#include "core/wire/header.h"
#include "crypto/crypto.h"
#include "fake_sysfs.h"
#include "platform/linux/pulse/pulse_server.h"
#include "receiver.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using test_peer::Receiver;

// Stands in front of the sound server's TCP port on loopback and holds every
// new connection for a while before passing it on, so that the program's start takes that long.
class SlowSoundServer {
public:
    // Binding port 0 lets the kernel pick a free port, which is read back with getsockname. The
    // acceptor thread starts last, once the listener is ready.
    SlowSoundServer(std::uint16_t realPort, std::chrono::milliseconds hold) : realPort_(realPort), hold_(hold) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = addressOf(0);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    // Setting done_ makes the acceptor and every relay return within about 10 ms. The acceptor is
    // joined first, so connections_ has stopped growing before its threads are joined.
    ~SlowSoundServer() {
        done_ = true;
        acceptor_.join();
        for (auto& t : connections_) t.join();
        ::close(listener_);
    }
    // The relay's own port in the form PULSE_SERVER takes: a TCP address on loopback.
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    // How many held connections have reached the real server. Zero means no client has got past
    // the hold yet.
    int passedOn() const { return passedOn_; }

private:
    static sockaddr_in addressOf(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    // Polls with a 10 ms timeout so done_ is checked regularly instead of blocking in accept. Each
    // accepted client gets its own relay thread.
    void acceptAll() {
        while (!done_) {
            pollfd fd{listener_, POLLIN, 0};
            if (::poll(&fd, 1, 10) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) connections_.emplace_back([this, client] { serve(client); });
        }
    }
    // Waits out the hold in 5 ms steps, giving up early once done_ is set. It then connects to the
    // real port and copies bytes in whichever direction is readable.
    void serve(int client) {
        const auto until = std::chrono::steady_clock::now() + hold_;
        while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = addressOf(realPort_);
        if (!done_ && ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            ++passedOn_;
            char buffer[65536];
            while (!done_) {
                pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(fds, 2, 10) <= 0) continue;
                const bool fromClient = fds[0].revents != 0;
                const auto n = ::read(fromClient ? client : server, buffer, sizeof buffer);
                // A closed side (read returning 0), a read error or a short write ends the relay,
                // and both sockets are then closed.
                if (n <= 0 || ::write(fromClient ? server : client, buffer, std::size_t(n)) != n) break;
            }
        }
        ::close(server);
        ::close(client);
    }

    std::uint16_t realPort_;
    std::uint16_t port_ = 0;
    std::chrono::milliseconds hold_;
    int listener_ = -1;
    std::atomic<bool> done_{false};
    // Atomic because relay threads increase it while the test thread reads it.
    std::atomic<int> passedOn_{0};
    std::list<std::thread> connections_;  // the acceptor's only, until joined
    std::thread acceptor_;
};

// A loopback port nobody listens on at the moment.
std::uint16_t freeTcpPort() {
    // Binding to port 0 makes the kernel choose an unused loopback port. The socket is closed
    // again before returning, so the port is known to be free only at the moment it is checked.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Whether the process has a handler installed for the signal, from the kernel's view of it.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

std::string commandLine(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    // /proc/<pid>/cmdline holds the arguments as the process presents them, separated by NUL
    // bytes. The NULs become spaces so the text can be searched.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (auto& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// Fixture with a private sound server and a fake sysfs tree that the program reads through
// TESSAVANE_SYSFS and TESSAVANE_DEV. The receiver is already listening on loopback before each
// test starts.
class HeadlessStop : public ::testing::Test {
protected:
    void SetUp() override {
        testing::FakeSysfs::populate(tree);
        for (int node = 0; node < 3; ++node) tree.makeFifoNode(node);  // the DualSense's three interfaces
        std::string error;
        port = receiver.start(&error).value_or(0);
        ASSERT_NE(port, 0) << error;
    }

    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path().string()},
                {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                {"PULSE_SERVER", server.address()},
                {"TESSAVANE_SYSFS", tree.sysfs().string()},
                {"TESSAVANE_DEV", tree.dev().string()},
                {"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"}};
    }
    // Every run is quiet, uses the test_mic source and targets the receiver. The key flag is left
    // to extra because some tests pass the key on standard input.
    std::vector<std::string> arguments(std::vector<std::string> extra = {}) const {
        std::vector<std::string> all = {"--headless", "--quiet", "--device", "test_mic", "--target",
                                        "127.0.0.1:" + std::to_string(port)};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    std::string base64Key() const { return crypto::base64Encode(key); }

    bool seen(Wire::PacketType type) {
        for (const auto& s : receiver.seen())
            if (s.header.type == type) return true;
        return false;
    }

    testing::TempFolder home;
    testing::PulseServer server;
    testing::FakeSysfs tree;
    // key must stay declared before receiver, because members are constructed in declaration order
    // and receiver's initializer assigns to key.
    Bytes key;
    Receiver receiver{[this] {
        Receiver::Settings settings;
        // The same random key goes to the receiver here and, through base64Key, to the program.
        settings.key = key = crypto::randomBytes(32);
        return settings;
    }()};
    std::uint16_t port = 0;
};

TEST_F(HeadlessStop, EveryStopSignalStopsCleanlyAndThePcSeesTheControllerGo) {
    // Each stop signal gets a fresh process against the same receiver, so the receiver's packet
    // list keeps growing across rounds.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        testing::LiveProcess process(TESSAVANE_BINARY,
                                     arguments({"--psk", base64Key(), "--gamepad", "--forward", "054C:0CE6"}),
                                     environment());
        ASSERT_TRUE(process.waitForText("kbit/s\n", 10s)) << process.out() << process.err();
        // Only packets from this index on are searched for the detach, so a detach from an earlier
        // round cannot count.
        const auto attachedFrom = receiver.seen().size();
        ASSERT_TRUE(testing::eventually([&] { return seen(Wire::PacketType::deviceAttach); }, 5s))
            << "the controller was never announced\n" << process.out() << process.err();
        process.signal(signal);
        EXPECT_EQ(process.wait(10s), 0) << process.out() << process.err();
        EXPECT_TRUE(process.out().ends_with("\n\nstopped\n")) << process.out();
        bool detached = false;
        const auto all = receiver.seen();
        for (std::size_t i = attachedFrom; i < all.size(); ++i)
            detached = detached || all[i].header.type == Wire::PacketType::deviceDetach;
        EXPECT_TRUE(detached) << "the PC never heard the controller go";
    }
}

// The stop comes while start() waits for the sound server: it is kept and acted on once the start is done.
TEST_F(HeadlessStop, AStopWhileStartingIsNotLost) {
    // Over TCP: a local socket would pass the server's shared memory along, which a plain relay cannot.
    const std::uint16_t pulsePort = freeTcpPort();
    // The sound server also listens on TCP at a port that was free a moment ago, so the slow relay
    // can sit between the server and the program.
    ASSERT_EQ(server.pactl("load-module module-native-protocol-tcp listen=127.0.0.1 auth-anonymous=1 port=" +
                           std::to_string(pulsePort)),
              0);
    // Every connection is held for 1.5 seconds, which keeps the program's start waiting on the
    // sound server.
    SlowSoundServer slow(pulsePort, 1500ms);
    auto env = environment();
    env["PULSE_SERVER"] = slow.address();
    testing::LiveProcess process(TESSAVANE_BINARY, arguments({"--psk", base64Key()}), env);
    // The stop is sent only once a SIGTERM handler is installed. Before that, the signal's default
    // action would simply end the process instead of testing how the program handles it.
    ASSERT_TRUE(testing::eventually([&] { return catches(process.pid(), SIGTERM); }, 5s))
        << "SIGTERM is never caught" << process.err();
    // No connection relayed yet means the start is still waiting when the signal arrives.
    ASSERT_EQ(slow.passedOn(), 0) << "the start was over before the stop came";
    process.signal(SIGTERM);
    // Twenty seconds leaves room for the held start to finish before the kept stop is acted on.
    EXPECT_EQ(process.wait(20s), 0) << process.out() << process.err();
    EXPECT_TRUE(process.out().ends_with("\n\nstopped\n")) << process.out();
}

TEST_F(HeadlessStop, TheKeyIsNotOnDisplayInTheProcessList) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string input;
    };
    // With --psk -, the key is read from standard input, given here followed by a line end.
    const Case cases[] = {
        {"key on the command line", {"--psk", base64Key()}, ""},
        {"key from standard input", {"--psk", "-"}, base64Key() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hellosBefore = receiver.seen().size();
        testing::LiveProcess process(TESSAVANE_BINARY, arguments(c.flags), environment(), c.input);
        ASSERT_TRUE(process.waitForText("kbit/s\n", 10s)) << process.out() << process.err();
        // The flag stays visible in the process list, but the key's text must not appear there.
        const auto shown = commandLine(process.pid());
        EXPECT_NE(shown.find("--psk"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(base64Key()), std::string::npos) << shown;
        // It still streams under the key it was given.
        EXPECT_TRUE(testing::eventually([&] { return receiver.seen().size() > hellosBefore; }, 5s));
        process.signal(SIGTERM);
        EXPECT_EQ(process.wait(10s), 0) << process.err();
    }
}

TEST_F(HeadlessStop, AStateFolderThatCannotBeWrittenStillLetsItStream) {
    // A plain file sits where the state folder would be, so no folder can be created below it.
    std::ofstream(home.path() / "state") << "a file where the folder should be";
    auto env = environment();
    // XDG_STATE_HOME makes the program look for its state under this path. The note it prints must
    // name state/tessavane inside that path.
    env["XDG_STATE_HOME"] = (home.path() / "state").string();
    testing::LiveProcess process(TESSAVANE_BINARY, arguments({"--psk", base64Key()}), env);
    ASSERT_TRUE(process.waitForText("kbit/s\n", 10s)) << process.out() << process.err();
    EXPECT_NE(process.out().find("tessavane: cannot keep session numbers in " + (home.path() / "state" / "tessavane").string()),
              std::string::npos)
        << process.out();
    // Even without kept session numbers, hellos still reach the receiver.
    EXPECT_TRUE(testing::eventually([&] { return seen(Wire::PacketType::hello); }, 5s));
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(10s), 0) << process.err();
}

}  // namespace
}  // namespace tessavane
