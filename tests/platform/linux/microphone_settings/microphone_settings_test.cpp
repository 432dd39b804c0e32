// Which program opens the microphone's settings, chosen from the desktop's
// names and a PATH of stand-in programs; no real settings app is started.

#include "platform/linux/microphone_settings/microphone_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of stand-in programs, removed at the end.
class FakePath {
public:
    // mkdtemp fills in the X characters of the local array in place and creates the folder with
    // mode 0700. dir_ copies that name before the array goes out of scope.
    FakePath() {
        char pattern[] = "/tmp/tessavane-path-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    ~FakePath() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A program that writes its arguments into "launched" beside it.
    fs::path install(const std::string& name, fs::perms mode = fs::perms(0755)) {
        const fs::path file = dir_ / name;
        // The temporary ofstream is closed at the end of this statement, so the file is complete
        // before its mode is set.
        std::ofstream(file) << "#!/bin/sh\necho \"$@\" > \"${0%/*}/launched\"\n";
        // Setting the mode after writing lets a caller pass 0644 to make a file that is on PATH
        // but not runnable.
        fs::permissions(file, mode);
        return file;
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// One row of the choice table, with desktops given as an XDG_CURRENT_DESKTOP value:
// colon-separated names in any case.
struct Case {
    const char* name;
    const char* desktops;
    std::vector<std::string> installed;
    std::vector<std::string> wanted;  // program name and arguments; empty: none
};

class MicrophoneSettingsChoice : public ::testing::TestWithParam<Case> {};

TEST_P(MicrophoneSettingsChoice, PicksTheDesktopsOwnSettingsElseAMixer) {
    const Case& c = GetParam();
    FakePath path;
    for (const auto& program : c.installed) path.install(program);
    // An empty folder first: a later PATH entry counts too.
    FakePath empty;
    const auto command = microphoneSettingsCommand(c.desktops, empty.dir().string() + ":" + path.dir().string());
    if (c.wanted.empty()) {
        // gtest evaluates the streamed message only when the expectation fails, which is exactly
        // when a command exists to dereference.
        EXPECT_FALSE(command) << command->front();
        return;
    }
    ASSERT_TRUE(command);
    std::vector<std::string> wanted = c.wanted;
    // The command is expected to start with the full path found on PATH. For example,
    // "pavucontrol" becomes "<folder>/pavucontrol", followed by the arguments unchanged.
    wanted.front() = (path.dir() / wanted.front()).string();
    EXPECT_EQ(*command, wanted);
}

// Each name becomes the test's suffix, so names must stay letters, digits and underscores. The
// table shows the order of preference: the desktop's own program first, then a mixer, pavucontrol
// before pavucontrol-qt, and nothing from another desktop.
INSTANTIATE_TEST_SUITE_P(
    Desktops, MicrophoneSettingsChoice,
    ::testing::Values(
        Case{"gnome", "GNOME", {"gnome-control-center", "pavucontrol"}, {"gnome-control-center", "privacy"}},
        Case{"ubuntuGnome", "ubuntu:GNOME", {"gnome-control-center"}, {"gnome-control-center", "privacy"}},
        Case{"budgie", "Budgie:GNOME", {"budgie-control-center", "gnome-control-center"}, {"budgie-control-center", "privacy"}},
        Case{"plasma6", "KDE", {"systemsettings", "systemsettings5"}, {"systemsettings", "kcm_pulseaudio"}},
        Case{"plasma5LowerCase", "kde", {"systemsettings5", "pavucontrol"}, {"systemsettings5", "kcm_pulseaudio"}},
        Case{"cinnamon", "X-Cinnamon", {"cinnamon-settings"}, {"cinnamon-settings", "sound"}},
        Case{"mate", "MATE", {"mate-volume-control", "pavucontrol"}, {"mate-volume-control"}},
        // The desktop's own program is missing: a mixer.
        Case{"gnomeWithoutItsSettings", "GNOME", {"pavucontrol", "systemsettings"}, {"pavucontrol"}},
        Case{"xfce", "XFCE", {"pavucontrol-qt"}, {"pavucontrol-qt"}},
        Case{"noDesktopName", "", {"pavucontrol", "pavucontrol-qt"}, {"pavucontrol"}},
        // Another desktop's settings are not opened on this one.
        Case{"otherDesktopsSettingsOnly", "", {"gnome-control-center", "systemsettings"}, {}},
        Case{"nothing", "Hyprland", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MicrophoneSettings, OnlyRunnableFilesOnThePathCount) {
    FakePath path;
    // A 0644 script and a directory named like a mixer must both be passed over.
    path.install("gnome-control-center", fs::perms(0644));
    fs::create_directory(path.dir() / "pavucontrol");
    EXPECT_FALSE(microphoneSettingsCommand("GNOME", path.dir().string()));

    // An empty PATH entry would be the current folder: never used.
    FakePath here;
    here.install("pavucontrol");
    const fs::path before = fs::current_path();
    fs::current_path(here.dir());
    // "::<dir>:" has empty entries at the start, in the middle and at the end. None of them may
    // make the runnable pavucontrol in the current folder count.
    const auto command = microphoneSettingsCommand("GNOME", "::" + path.dir().string() + ":");
    // The folder is restored before the check, so a failure cannot leave the process inside a
    // folder that is about to be removed.
    fs::current_path(before);
    EXPECT_FALSE(command);
}

// openMicrophoneSettings takes its inputs from XDG_CURRENT_DESKTOP and PATH in the environment.
TEST(MicrophoneSettings, OpensTheChosenProgramOnItsOwnOrSaysThereIsNone) {
    FakePath path;
    path.install("gnome-control-center");
    // An unset PATH is saved as empty, since getenv returns null then.
    const std::string oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    ::setenv("PATH", path.dir().c_str(), 1);
    const bool opened = openMicrophoneSettings();
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(opened);
    const fs::path launched = path.dir() / "launched";
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(launched) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    std::ifstream in(launched);
    // echo "$@" writes the arguments and a newline, so the GNOME choice leaves "privacy\n".
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "privacy\n");

    FakePath nothing;
    ::setenv("PATH", nothing.dir().c_str(), 1);
    EXPECT_FALSE(openMicrophoneSettings());
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
}  // namespace tessavane
