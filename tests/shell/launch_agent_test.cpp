/*
 * Tests the autostart agent, which writes a systemd user unit and its graphical-session wants
 * link, removes them again, repairs a stale unit and reports a note key for the settings screen.
 * Most tests build a LaunchAgent from a LaunchAgentEnvironment whose configHome, logFile and
 * executable point into a temporary folder, with runSystemctl swapped for a recorder, so no real
 * user manager is asked anything. Two tests run real programs: systemd-analyze checks that the
 * written unit is accepted, and a running copy of sleep shows through /proc what unitExecutable
 * makes of a binary that was replaced or removed. Folders lays out units, wants links and masks in
 * user, etc and lib folders the way other tools would, so that enabled() is judged by what the
 * user manager would start.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "shell/autostart/launch_agent.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "support/run_process.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

// Every file and folder under `root`.
std::vector<fs::path> everythingUnder(const fs::path& root) {
    // Used only to prove that a call created nothing, so the tests compare against an empty list
    // and the iteration order never matters.
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) found.push_back(entry.path());
    return found;
}

// A file that cannot be opened reads as empty text, so a missing unit makes a find or equality
// check fail instead of throwing.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a fresh temporary home and a log of every argument list handed to systemctl. The
// returned agent's systemctl lambda captures this Fixture, so the Fixture must outlive every agent
// it makes.
struct Fixture {
    testing::TempFolder home;
    std::vector<std::vector<std::string>> systemctlCalls;

    LaunchAgent agent(bool underServiceManager) {
        LaunchAgentEnvironment env;
        env.configHome = home / "config";
        // The % in the log folder must come out doubled in the unit, while the folder on disk
        // keeps a single %.
        env.logFile = home / "state 100%/tessavane/tessavane.log";
        // The space in the path must be quoted in ExecStart. This path is never created, so these
        // tests judge only the text, the links and the recorded calls.
        env.executable = "/opt/my games/tessavane";
        env.underServiceManager = underServiceManager;
        // Each call is recorded and reported as success (0), so disable and stayStopped always see
        // systemctl succeed.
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
    // The executable with no arguments, restarted after a crash, output appended to the log
    // (a % in a path must be doubled or systemd would expand it).
    EXPECT_NE(first.find("ExecStart=:\"/opt/my games/tessavane\"\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Restart=on-failure\n"), std::string::npos);
    // The expected log path is built with %% because the unit text doubles the % from the real
    // folder name.
    const auto log = (f.home / "state 100%%/tessavane/tessavane.log").string();
    EXPECT_NE(first.find("StandardOutput=append:" + log + "\n"), std::string::npos) << first;
    EXPECT_NE(first.find("StandardError=append:" + log + "\n"), std::string::npos);
    EXPECT_NE(first.find("WantedBy=graphical-session.target\n"), std::string::npos);
    // enable also makes the log folder, under its real single-% name, so that the append: output
    // target can open the file.
    EXPECT_TRUE(fs::is_directory(f.home / "state 100%/tessavane"));

    const auto link = f.home / "config/systemd/user/graphical-session.target.wants/lab.quillor.tessavane.service";
    ASSERT_TRUE(fs::is_symlink(link));
    // Both sides are resolved, so the link passes whether its target is written as a relative or
    // an absolute path.
    EXPECT_EQ(fs::canonical(link), fs::canonical(unit));

    // A second enable must leave the unit text byte-for-byte the same and keep the link, and
    // enable asks systemctl nothing when not under the manager.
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
        // symlink_status does not follow the link, so a dangling link left behind after the unit
        // file was removed would still be caught.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(agent.wantsLink())));
        // Under the unit, disable asks systemctl nothing; otherwise it asks exactly one blocking
        // stop of the unit.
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
    // disable on a bare home creates no folders at all, not even an empty systemd/user.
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
    // A regular file named config stands where the folder tree must go, so creating
    // config/systemd/user fails and enable reports it as an AutostartError.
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
    // Each of the four combinations of installed and under the manager maps to its own note key.
    // L::has proves the key exists in English, and note() differing from the key proves a
    // translated text was found.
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
    // When loaded by the manager, the note names the unit itself.
    EXPECT_NE(agent.note().find("lab.quillor.tessavane"), std::string::npos);
}

TEST(LaunchAgentTest, RunningAsTheUnitNeedsTheInvocationAndTheUnitInTheCgroup) {
    const std::string unit = "lab.quillor.tessavane.service";
    // A cgroup v2 line whose path ends in the unit's own folder under the user manager.
    const std::string ours = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/lab.quillor.tessavane.service\n";
    struct Case {
        const char* invocation;
        std::string cgroup;
        bool expected;
    };
    // runsAsUnit needs a non-empty invocation id and a cgroup path whose last part is exactly the
    // unit name: the .bak case shows that a suffix does not count, and the last case shows that a
    // v1 name=systemd line is read as well.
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

// What the user manager makes of the written unit, with paths that carry every
// character it would otherwise expand: a space, a $ and a %.
TEST(LaunchAgentTest, SystemdAcceptsTheWrittenUnitAndRunsTheRightFile) {
    // Skips nothing: without systemd-analyze the test fails, naming the package to install.
    ASSERT_TRUE(fs::exists("/usr/bin/systemd-analyze")) << "package systemd";
    testing::TempFolder home;
    // The folder name carries a space, a $ and a %, the characters the unit must quote or escape.
    const fs::path program = home / "my $HOME 100%/tessavane";
    fs::create_directories(program.parent_path());
    // A real executable file, because verify reports an ExecStart path that is missing or not
    // executable.
    fs::copy_file("/bin/true", program);
    LaunchAgentEnvironment env;
    env.configHome = home / "config";
    env.logFile = home / "state $USER 5%/tessavane.log";
    env.executable = program;
    LaunchAgent agent(env);
    agent.enable();

    // The user manager's paths are pointed into the temporary folder, so verify reads no real user
    // configuration.
    const auto result = testing::runProcess("/usr/bin/systemd-analyze", {"--user", "verify", agent.unitPath().string()},
                                            {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()},
                                             {"XDG_RUNTIME_DIR", home.path().string()}},
                                            std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << contents(agent.unitPath());
    EXPECT_EQ(result.err.find("not executable"), std::string::npos) << result.err;
    // Output settings resolve specifiers but no variables: a $ stays single there.
    const std::string log = (home / "state $USER 5%%/tessavane.log").string();
    EXPECT_NE(contents(agent.unitPath()).find("StandardOutput=append:" + log + "\n"), std::string::npos)
        << contents(agent.unitPath());
}

TEST(LaunchAgentTest, AfterAnUpgradeTheUnitNamesTheNewFileAndNeverADeletedOne) {
    testing::TempFolder home;
    const fs::path program = home / "tessavane";
    fs::copy_file("/bin/sleep", program);
    // A running copy gives /proc/<pid>/exe to read; eventually waits for the exec to finish, since
    // until then the link still names the launcher.
    testing::LiveProcess running(program.string(), {"30"}, {});
    const fs::path exe = "/proc/" + std::to_string(running.pid()) + "/exe";
    ASSERT_TRUE(testing::eventually([&] { return unitExecutable(exe) == program; })) << "it runs the program";

    // The package manager puts the new version in place the way dpkg does: beside it, then renamed over.
    fs::copy_file("/bin/true", home / "tessavane.dpkg-new");
    // The rename swaps in a new file under the same name; the running process keeps the old one,
    // so the kernel shows the link with a (deleted) suffix.
    fs::rename(home / "tessavane.dpkg-new", program);
    ASSERT_EQ(fs::read_symlink(exe).string(), program.string() + " (deleted)");
    // unitExecutable drops the suffix because a file of that name exists again, so the unit will
    // start the new version.
    EXPECT_EQ(unitExecutable(exe), program);

    // Removed without a replacement: there is nothing to start, and no unit is written.
    fs::remove(program);
    // Once nothing exists at that name, unitExecutable returns an empty path.
    EXPECT_EQ(unitExecutable(exe), fs::path());
    LaunchAgentEnvironment env;
    env.configHome = home / "config";
    env.logFile = home / "tessavane.log";
    LaunchAgent agent(env);
    // enable refuses with an AutostartError and must not leave a unit behind, so enabled() stays
    // false.
    EXPECT_THROW(agent.enable(), AutostartError);
    EXPECT_FALSE(fs::exists(agent.unitPath()));
    EXPECT_FALSE(agent.enabled());
    running.signal(SIGKILL);
}

// The switch reads what the user manager will start with the session, whoever
// made the files: this switch, `systemctl --user enable/disable/mask`, or an
// administrator enabling the package's unit for every user.
struct Folders {
    testing::TempFolder home;
    fs::path user = home / "config/systemd/user";
    fs::path etc = home / "etc/systemd/user";
    fs::path lib = home / "lib/systemd/user";
    std::string unit = "lab.quillor.tessavane.service";

    LaunchAgent agent() const {
        LaunchAgentEnvironment env;
        env.configHome = home / "config";
        // etc and lib are searched along with configHome, and a unit or mask in the user folder
        // takes precedence over theirs, as the masked case shows.
        env.otherUnitFolders = {etc, lib};
        env.logFile = home / "tessavane.log";
        env.executable = "/bin/true";
        return LaunchAgent(env);
    }
    void packaged() const {
        fs::create_directories(lib);
        // A minimal unit as a package would install it, written under lib.
        std::ofstream(lib / unit) << "[Service]\nExecStart=/bin/true\n";
    }
    void wantedFrom(const fs::path& folder, const fs::path& to) const {
        const fs::path wants = folder / "graphical-session.target.wants";
        fs::create_directories(wants);
        // The link target is used as given, so it can be absolute or relative to the wants folder.
        fs::create_symlink(to, wants / unit);
    }
    void masked() const {
        fs::create_directories(user);
        // A link to /dev/null is how systemd masks a unit, hiding every unit of that name in the
        // folders below.
        fs::create_symlink("/dev/null", user / unit);
    }
};

TEST(LaunchAgentTest, OnMeansTheUserManagerWillStartIt) {
    struct Case {
        const char* name;
        std::function<void(const Folders&)> make;
        bool on;
    };
    const Case cases[] = {
        {"nothing", [](const Folders&) {}, false},
        {"this switch", [](const Folders& f) { f.agent().enable(); }, true},
        {"unit left by systemctl --user disable",
         [](const Folders& f) {
             f.agent().enable();
             // Only the wants link goes, as systemctl disable leaves it: the unit file is still
             // there, yet the switch must read off.
             fs::remove(f.agent().wantsLink());
         },
         false},
        {"package's unit enabled by systemctl --user enable",
         [](const Folders& f) {
             f.packaged();
             f.wantedFrom(f.user, f.lib / f.unit);
         },
         true},
        {"package's unit enabled for every user",
         [](const Folders& f) {
             f.packaged();
             f.wantedFrom(f.etc, f.lib / f.unit);
         },
         true},
        {"package's unit enabled for every user, masked by this one",
         [](const Folders& f) {
             f.packaged();
             f.wantedFrom(f.etc, f.lib / f.unit);
             f.masked();
         },
         false},
        {"package's unit, not enabled", [](const Folders& f) { f.packaged(); }, false},
        {"wanted, but no unit of that name anywhere", [](const Folders& f) { f.wantedFrom(f.user, "../" + f.unit); },
         false},
    };
    L::select(AppLanguage::en);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        c.make(f);
        EXPECT_EQ(f.agent().enabled(), c.on);
        // With underServiceManager unset, the note key follows enabled() alone.
        EXPECT_EQ(f.agent().noteKey(), c.on ? "autostart.nextLogin" : "autostart.off");
    }
}

TEST(LaunchAgentTest, OffHoldsAgainstAUnitEnabledForEveryUserAndOnUndoesIt) {
    Folders f;
    f.packaged();
    f.wantedFrom(f.etc, f.lib / f.unit);
    ASSERT_TRUE(f.agent().enabled());
    // The etc link is not this user's to remove, so disable has to turn the unit off from the user
    // folder and leave the package's files in place.
    f.agent().disable();
    EXPECT_FALSE(f.agent().enabled());
    EXPECT_TRUE(fs::exists(f.lib / f.unit)) << "the package's files are not ours to remove";
    f.agent().enable();
    EXPECT_TRUE(f.agent().enabled());
    // Checked without following links, so a link left at the unit path by disable would not pass;
    // enable must replace it with a real unit file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.agent().unitPath())));
    EXPECT_EQ(contents(f.agent().unitPath()), f.agent().unitText());
}

TEST(LaunchAgentTest, QuitUnderTheUnitStopsItSoNothingRestartsItThisSession) {
    for (bool under : {false, true}) {
        SCOPED_TRACE(under);
        Fixture f;
        // --no-block makes systemctl return without waiting for the stop job, which would end the
        // process that asked.
        f.agent(under).stayStopped();
        if (under) {
            ASSERT_EQ(f.systemctlCalls.size(), 1u);
            EXPECT_EQ(f.systemctlCalls[0],
                      (std::vector<std::string>{"--user", "stop", "--no-block", "lab.quillor.tessavane.service"}));
        } else {
            EXPECT_TRUE(f.systemctlCalls.empty()) << "a program started by hand has no unit to stop";
        }
    }
}

TEST(LaunchAgentTest, AUnitWhoseProgramIsGoneIsRewrittenAtLaunchAndOthersAreLeftAlone) {
    testing::TempFolder home;
    LaunchAgentEnvironment env;
    env.configHome = home / "config";
    env.logFile = home / "tessavane.log";
    env.executable = "/bin/true";
    LaunchAgent agent(env);
    // repair with no unit is a no-op that reports false and creates nothing.
    EXPECT_FALSE(agent.repair()) << "no unit, nothing to mend";
    EXPECT_FALSE(fs::exists(agent.unitPath()));

    fs::create_directories(home / "a$b");
    // A real program at a path holding a $, so that a correct single-$ ExecStart names a file that
    // exists.
    fs::copy_file("/bin/true", home / "a$b/tessavane");
    struct Case {
        std::string name;
        std::string execStart;
        bool rewritten;
    };
    // repair rewrites only when the program a unit names is not there: a (deleted) suffix or a
    // doubled $ names no file. A leading : marks a path written without expansion, and both forms
    // are read.
    const Case cases[] = {
        {"written while an upgrade had replaced the program", "\"/usr/bin/tessavane (deleted)\"", true},
        {"a $ doubled by an older version", "\"" + (home / "a$$b/tessavane").string() + "\"", true},
        {"a program that is there, as older versions wrote it", "\"" + (home / "a$b/tessavane").string() + "\"", false},
        {"a program that is there", ":\"/bin/sh\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(agent.unitPath().parent_path());
        // Restart=always is not what unitText writes, so contents that did not change prove repair
        // left the file alone.
        const std::string old = "[Service]\nExecStart=" + c.execStart + "\nRestart=always\n";
        std::ofstream(agent.unitPath()) << old;
        EXPECT_EQ(agent.repair(), c.rewritten);
        EXPECT_EQ(contents(agent.unitPath()), c.rewritten ? agent.unitText() : old);
    }

    // What is written reads back as the same program, whatever its name holds.
    env.executable = "/opt/my \"games\" 100%/tessa\\vane $HOME";
    EXPECT_EQ(unitProgram(LaunchAgent(env).unitText()), env.executable);
}

}  // namespace
}  // namespace tessavane
