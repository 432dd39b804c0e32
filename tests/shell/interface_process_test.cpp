// The real binary in interface mode, under a private X server (Xvfb) and a
// private session bus: coming up, one instance per session, links handed
// over, and headless when there is no display.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "crypto/crypto.h"
#include "shell/dbus/session_bus.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tessavane::testing {
namespace {

using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<int> pidIn(const std::string& out) {
    std::smatch match;
    static const std::regex up("tessavane: interface up, pid (\\d+)");
    if (!std::regex_search(out, match, up)) return std::nullopt;
    return std::stoi(match[1]);
}

class InterfaceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = std::make_unique<LiveProcess>("/usr/bin/Xvfb",
                                             std::vector<std::string>{"-displayfd", "1", "-screen", "0", "640x480x24",
                                                                      "-nolisten", "tcp"},
                                             Environment{{"PATH", "/usr/bin:/bin"}});
        ASSERT_TRUE(xvfb->waitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; }, 20s))
            << xvfb->err();
        display = ":" + firstLine(xvfb->out());

        bus = std::make_unique<LiveProcess>("/usr/bin/dbus-daemon",
                                            std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
                                            Environment{{"PATH", "/usr/bin:/bin"}});
        ASSERT_TRUE(bus->waitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; }, 20s))
            << bus->err();
        busAddress = firstLine(bus->out());

        std::filesystem::create_directories(folder / "runtime");
        std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
        // A paired configuration, so the start line and the pipeline attempt are the real ones.
        std::filesystem::create_directories(folder / "config/tessavane");
        std::ofstream(folder / "config/tessavane/config.json")
            << R"({"target": "127.0.0.1:9", "psk": ")" << crypto::base64Encode(crypto::randomBytes(32)) << R"("})";
    }

    Environment environment(bool withDisplay = true) const {
        Environment env{{"HOME", (folder / "home").string()},
                        {"XDG_CONFIG_HOME", (folder / "config").string()},
                        {"XDG_STATE_HOME", (folder / "state").string()},
                        {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                        {"LANG", "C.UTF-8"},
                        {"PATH", "/usr/bin:/bin"}};
        if (withDisplay) env["DISPLAY"] = display;
        return env;
    }

    std::unique_ptr<LiveProcess> start(const std::vector<std::string>& arguments = {},
                                       std::optional<Environment> env = std::nullopt) {
        return std::make_unique<LiveProcess>(TESSAVANE_BINARY, arguments, env ? *env : environment());
    }

    static bool up(LiveProcess& process) { return process.waitForText("tessavane: interface up, pid ", 20s); }

    TempFolder folder;
    std::unique_ptr<LiveProcess> xvfb;
    std::unique_ptr<LiveProcess> bus;
    std::string display;
    std::string busAddress;
};

TEST_F(InterfaceProcess, WithADisplayItRunsInterfaceModeAndQuitsCleanlyOnTerm) {
    auto first = start();
    ASSERT_TRUE(up(*first)) << first->out() << first->err();
    EXPECT_EQ(pidIn(first->out()), std::optional<int>(first->pid()));
    // The model runs: its first state line comes within a second or two.
    EXPECT_TRUE(first->waitForText("tessavane: state → microphone=", 10s)) << first->out();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);
    EXPECT_NE(first->out().find("tessavane: interface finished"), std::string::npos) << first->out();
}

// Launching again (the application menu, Exec=tessavane %u with no link) is how a
// person asks to see the program: the running one shows its popover and goes on.
TEST_F(InterfaceProcess, ASecondLaunchShowsTheFirstAndExitsZero) {
    auto first = start();
    ASSERT_TRUE(up(*first)) << first->err();
    const auto again = runProcess(TESSAVANE_BINARY, {}, environment(), 20s);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("interface up"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("tessavane: already running (pid " + std::to_string(first->pid()) + ")"), std::string::npos)
        << again.out;
    EXPECT_TRUE(first->waitForText("tessavane: opening the popover as asked", 10s)) << first->out();
    EXPECT_EQ(first->out().find("interface finished"), std::string::npos) << first->out();
    auto client = SessionBus::connectTo(busAddress);
    ASSERT_TRUE(client);
    // The bus answers within its own time limit, which a loaded machine can miss once.
    EXPECT_TRUE(eventually([&] { return client->ownerPid(SessionBus::name) == std::optional<std::uint32_t>(first->pid()); }, 10s));
    // With the popover up, a quit still quits.
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);
}

TEST_F(InterfaceProcess, WithReplaceASecondInstanceEndsTheFirstAndTakesOver) {
    auto first = start();
    ASSERT_TRUE(up(*first)) << first->err();
    const auto firstPid = pidIn(first->out());

    auto second = start({"--replace"});
    // Asked to end, the first goes (a bound for a hang, not a measure: the two
    // seconds the second waits before it kills are another test's).
    const auto ended = first->wait(20s);
    ASSERT_TRUE(ended.has_value()) << "the first instance still runs";
    EXPECT_EQ(*ended, 0) << "the first was killed instead of asked to end" << first->out() << first->err();
    ASSERT_TRUE(up(*second)) << second->out() << second->err();
    EXPECT_NE(second->out().find("tessavane: ended the instance with pid " + std::to_string(*firstPid)), std::string::npos)
        << second->out();

    // The bus name is the second's now.
    auto client = SessionBus::connectTo(busAddress);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->ownerPid(SessionBus::name), std::optional<std::uint32_t>(*pidIn(second->out())));
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(10s), 0);
}

TEST_F(InterfaceProcess, AnOwnerThatIgnoresTheRequestIsKilledAfterTwoSeconds) {
    // A stand-in instance that holds the name and ignores SIGTERM.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t stubborn = fork();
    ASSERT_GE(stubborn, 0);
    if (stubborn == 0) {
        ::signal(SIGTERM, SIG_IGN);
        auto holder = SessionBus::connectTo(busAddress);
        const char ok = holder && holder->requestName(SessionBus::name) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        for (int i = 0; i < 600; ++i) sleep(1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    const auto begun = std::chrono::steady_clock::now();
    auto second = start({"--replace"});
    ASSERT_TRUE(up(*second)) << second->out() << second->err();
    const auto took = std::chrono::steady_clock::now() - begun;
    int status = 0;
    ASSERT_EQ(waitpid(stubborn, &status, 0), stubborn);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_GE(took, 2s);  // it was given its two seconds
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(10s), 0);
}

std::string pairingLink(const std::string& key) {
    std::string urlKey;
    for (char c : key) {
        if (c == '+') urlKey += '-';
        else if (c == '/') urlKey += '_';
        else if (c != '=') urlKey += c;
    }
    return "tessavane://pair?h=127.0.0.2&p=47710&k=" + urlKey + "&n=Den";
}

// A link pairs nothing by itself: the instance that gets it asks the person first.
TEST_F(InterfaceProcess, APairingLinkGoesToTheRunningInstanceWhichWaitsForConfirmation) {
    auto first = start();
    ASSERT_TRUE(up(*first)) << first->err();
    const auto before = readFile(folder / "config/tessavane/config.json");
    const auto key = crypto::base64Encode(crypto::randomBytes(32));
    const auto handed = runProcess(TESSAVANE_BINARY, {pairingLink(key)}, environment(), 20s);
    EXPECT_EQ(handed.exitCode, 0) << handed.out << handed.err;
    EXPECT_EQ(handed.out.find("interface up"), std::string::npos) << handed.out;

    EXPECT_TRUE(first->waitForText(
        "tessavane: a pairing link asks to pair with Den at 127.0.0.2:47710; waiting for confirmation", 20s))
        << first->out();
    EXPECT_TRUE(first->waitForText("tessavane: opening the pairing as asked", 10s)) << first->out();
    EXPECT_EQ(readFile(folder / "config/tessavane/config.json"), before);
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);
    // Quitting with the question open answers it with no.
    EXPECT_EQ(readFile(folder / "config/tessavane/config.json").find(key), std::string::npos);
}

TEST_F(InterfaceProcess, APairingLinkWithNoInstanceRunningWaitsInTheNewOne) {
    const auto before = readFile(folder / "config/tessavane/config.json");
    const auto key = crypto::base64Encode(crypto::randomBytes(32));
    auto fresh = start({pairingLink(key)});
    ASSERT_TRUE(up(*fresh)) << fresh->out() << fresh->err();
    EXPECT_TRUE(fresh->waitForText("waiting for confirmation", 20s)) << fresh->out();
    EXPECT_EQ(readFile(folder / "config/tessavane/config.json"), before);
    fresh->signal(SIGTERM);
    EXPECT_EQ(fresh->wait(10s), 0);
    EXPECT_EQ(readFile(folder / "config/tessavane/config.json").find(key), std::string::npos);
}

// Text from outside that the bus cannot carry, or a pairing link that cannot pair:
// refused with a reason before anything is handed over, and the running instance goes on.
TEST_F(InterfaceProcess, ABadLinkIsRefusedWithAReasonAndTheRunningInstanceGoesOn) {
    auto first = start();
    ASSERT_TRUE(up(*first)) << first->err();
    const std::pair<std::string, std::string> cases[] = {
        {"tessavane://pair?h=\xff", "the link is not UTF-8 text"},
        {"tessavane://pair?h=\xc3\x28&p=1", "the link is not UTF-8 text"},
        {"tessavane://pair?h=broken", "the pairing link cannot be used"},
    };
    for (const auto& [link, reason] : cases) {
        SCOPED_TRACE(link);
        const auto handed = runProcess(TESSAVANE_BINARY, {link}, environment(), 20s);
        EXPECT_EQ(handed.exitCode, 1) << handed.out << handed.err;
        EXPECT_NE(handed.err.find("tessavane: " + reason), std::string::npos) << handed.err;
        EXPECT_EQ(handed.out.find("interface up"), std::string::npos) << handed.out;
    }
    auto client = SessionBus::connectTo(busAddress);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->ownerPid(SessionBus::name), std::optional<std::uint32_t>(first->pid()));
    EXPECT_EQ(first->out().find("tessavane: opening"), std::string::npos) << first->out();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);
}

// The desktop's way in: the shipped desktop entry (its Exec pointed at this build) is the
// handler of tessavane:// links, and xdg-open hands a link through it to the running instance.
TEST_F(InterfaceProcess, XdgOpenOfALinkReachesTheRunningInstanceThroughTheDesktopEntry) {
    const auto applications = folder / "data/applications";
    std::filesystem::create_directories(applications);
    {
        std::ifstream in(TESSAVANE_DESKTOP_ENTRY);
        std::ofstream out(applications / "lab.quillor.tessavane.desktop");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Exec=tessavane", 0) == 0) line = "Exec=" + std::string(TESSAVANE_BINARY) + line.substr(14);
            out << line << "\n";
        }
    }
    auto env = environment();
    env["XDG_DATA_HOME"] = (folder / "data").string();
    env["XDG_DATA_DIRS"] = (folder / "data").string();
    env["XDG_CURRENT_DESKTOP"] = "X-Generic";
    const auto handler = runProcess("/usr/bin/xdg-mime", {"default", "lab.quillor.tessavane.desktop",
                                                           "x-scheme-handler/tessavane"}, env, 20s);
    ASSERT_EQ(handler.exitCode, 0) << handler.err;
    const auto query = runProcess("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/tessavane"}, env, 20s);
    EXPECT_EQ(query.out, "lab.quillor.tessavane.desktop\n") << query.err;

    auto first = start({}, env);
    ASSERT_TRUE(up(*first)) << first->err();
    const auto key = crypto::base64Encode(crypto::randomBytes(32));
    const auto opened = runProcess("/usr/bin/xdg-open", {pairingLink(key)}, env, 30s);
    EXPECT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    EXPECT_TRUE(first->waitForText("tessavane: a pairing link asks to pair with Den at 127.0.0.2:47710", 20s)) << first->out();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);
}

TEST_F(InterfaceProcess, WithoutADisplayOrWithHeadlessItStreamsHeadless) {
    for (bool withDisplay : {false, true}) {
        SCOPED_TRACE(withDisplay);
        std::vector<std::string> args;
        if (withDisplay) args.push_back("--headless");
        // No sound server here: headless fails its start and says so, where interface mode would come up.
        const auto result = runProcess(TESSAVANE_BINARY, args, environment(withDisplay), 20s);
        EXPECT_EQ(result.out.find("interface up"), std::string::npos) << result.out;
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_NE(result.err.find("tessavane: "), std::string::npos) << result.err;
    }
}

TEST_F(InterfaceProcess, WithoutASessionBusItStillComesUpAndSaysSoOnce) {
    auto env = environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folder / "no-such-bus").string();
    auto alone = start({}, env);
    ASSERT_TRUE(up(*alone)) << alone->out() << alone->err();
    const auto& out = alone->out();
    const auto said = out.find("tessavane: no session bus");
    EXPECT_NE(said, std::string::npos) << out;
    EXPECT_EQ(out.find("tessavane: no session bus", said + 1), std::string::npos);
    alone->signal(SIGTERM);
    EXPECT_EQ(alone->wait(10s), 0);
}

}  // namespace
}  // namespace tessavane::testing
