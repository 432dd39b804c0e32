#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "shell/autostart/launch_agent.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

// Every file and folder under `root`.
std::vector<fs::path> everythingUnder(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) found.push_back(entry.path());
    return found;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Fixture {
    testing::TempFolder home;
    std::vector<std::vector<std::string>> systemctlCalls;

    LaunchAgent agent(bool underServiceManager) {
        LaunchAgentEnvironment env;
        env.configHome = home / "config";
        env.logFile = home / "state 100%/tessavane/tessavane.log";
        env.executable = "/opt/my games/tessavane";
        env.underServiceManager = underServiceManager;
        env.runSystemctl = [this](const std::vector<std::string>& args) {
            systemctlCalls.push_back(args);
            return 0;
        };
        return LaunchAgent(env);
    }
};

TEST(LaunchAgentTest, EnableWritesAUnitWantedByTheSessionAndTwiceGivesTheSameText) {
    Fixture f;
    auto agent = f.agent(false);
    agent.enable();
    const auto unit = f.home / "config/systemd/user/lab.quillor.tessavane.service";
    const auto first = contents(unit);
    // The executable with no arguments, kept alive, output appended to the log
    // (a % in a path must be doubled or systemd would expand it).
    EXPECT_NE(first.find("ExecStart=\"/opt/my games/tessavane\"\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Restart=always\n"), std::string::npos);
    const auto log = (f.home / "state 100%%/tessavane/tessavane.log").string();
    EXPECT_NE(first.find("StandardOutput=append:" + log + "\n"), std::string::npos) << first;
    EXPECT_NE(first.find("StandardError=append:" + log + "\n"), std::string::npos);
    EXPECT_NE(first.find("WantedBy=graphical-session.target\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(f.home / "state 100%/tessavane"));

    const auto link = f.home / "config/systemd/user/graphical-session.target.wants/lab.quillor.tessavane.service";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::canonical(link), fs::canonical(unit));

    agent.enable();
    EXPECT_EQ(contents(unit), first);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(agent.installed());
    EXPECT_TRUE(f.systemctlCalls.empty());
}

TEST(LaunchAgentTest, DisableRemovesBothAndStopsTheUnitOnlyWhenNotRunningUnderIt) {
    for (bool under : {false, true}) {
        SCOPED_TRACE(under);
        Fixture f;
        auto agent = f.agent(under);
        agent.enable();
        agent.disable();
        EXPECT_FALSE(fs::exists(agent.unitPath()));
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(agent.wantsLink())));
        if (under) {
            EXPECT_TRUE(f.systemctlCalls.empty());
        } else {
            ASSERT_EQ(f.systemctlCalls.size(), 1u);
            EXPECT_EQ(f.systemctlCalls[0], (std::vector<std::string>{"--user", "stop", "lab.quillor.tessavane.service"}));
        }
    }
}

TEST(LaunchAgentTest, DisableWithoutAUnitIsNoErrorAndStillAsksToStop) {
    Fixture f;
    auto agent = f.agent(false);
    EXPECT_NO_THROW(agent.disable());
    EXPECT_EQ(f.systemctlCalls.size(), 1u);
    EXPECT_EQ(everythingUnder(f.home.path()), std::vector<fs::path>{}) << "nothing written";

    // A user manager that cannot even be run changes nothing either.
    LaunchAgentEnvironment env = agent.environment();
    bool asked = false;
    env.runSystemctl = [&](const std::vector<std::string>&) -> int {
        asked = true;
        throw AutostartError("no systemctl");
    };
    EXPECT_NO_THROW(LaunchAgent(env).disable());
    EXPECT_TRUE(asked);
    EXPECT_EQ(everythingUnder(f.home.path()), std::vector<fs::path>{});
}

TEST(LaunchAgentTest, EnableReportsAFolderThatCannotBeMade) {
    Fixture f;
    std::ofstream(f.home / "config") << "a file where the folder should be";
    EXPECT_THROW(f.agent(false).enable(), AutostartError);
}

TEST(LaunchAgentTest, NoteForEachStateOfFileAndServiceManager) {
    L::select(AppLanguage::en);
    struct Case {
        bool installed;
        bool under;
        std::string_view key;
    };
    for (const auto& c : {Case{true, false, "autostart.nextLogin"}, Case{true, true, "autostart.loaded"},
                          Case{false, true, "autostart.offButRunning"}, Case{false, false, "autostart.off"}}) {
        SCOPED_TRACE(std::string(c.key));
        Fixture f;
        auto agent = f.agent(c.under);
        if (c.installed) agent.enable();
        EXPECT_EQ(agent.noteKey(), c.key);
        EXPECT_TRUE(L::has(c.key));
        EXPECT_NE(agent.note(), std::string(c.key));
    }
    Fixture f;
    auto agent = f.agent(true);
    agent.enable();
    EXPECT_NE(agent.note().find("lab.quillor.tessavane"), std::string::npos);
}

TEST(LaunchAgentTest, RunningAsTheUnitNeedsTheInvocationAndTheUnitInTheCgroup) {
    const std::string unit = "lab.quillor.tessavane.service";
    const std::string ours = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/lab.quillor.tessavane.service\n";
    struct Case {
        const char* invocation;
        std::string cgroup;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"4f1c", ours, true},
        {nullptr, ours, false},  // a shell inside the unit's cgroup is not the unit's start
        {"", ours, false},
        {"4f1c", "0::/user.slice/user-1000.slice/session-2.scope\n", false},  // started from a terminal
        {"4f1c", "0::/user.slice/user@1000.service/app.slice/lab.quillor.tessavane.service.bak\n", false},
        {"4f1c", "12:pids:/x\n1:name=systemd:/user.slice/lab.quillor.tessavane.service\n", true},  // cgroup v1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(runsAsUnit(c.invocation, c.cgroup, unit), c.expected);
    }
}

}  // namespace
}  // namespace tessavane
