#pragma once

// Starting the program at login: a systemd user unit named after the label,
// wanted by the graphical session, that runs this executable with no
// arguments (interface mode), restarts it when it fails and appends its output
// to the log file. Enabling links it into the session target's wants folder
// the way `systemctl --user enable` would, so it takes effect at next login
// even when no user manager runs now.
//
// A clean end is not restarted: a person who quits from the tray means it
// for the rest of the session, and so does another instance taking over.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane {

// A failed enable or disable; what() is the system's description.
class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LaunchAgentEnvironment {
    std::filesystem::path configHome;  // $XDG_CONFIG_HOME, else ~/.config
    // The user manager's other unit folders, after configHome/systemd/user in
    // its order of precedence (where the package's unit and links made by an
    // administrator live).
    std::vector<std::filesystem::path> otherUnitFolders;
    std::filesystem::path logFile;
    // Empty when the running program's file is gone and nothing replaced it.
    std::filesystem::path executable;
    // This process was started by the unit itself.
    bool underServiceManager = false;
    // Runs `systemctl` with these arguments and gives its exit status; throws when it cannot run.
    std::function<int(const std::vector<std::string>&)> runSystemctl;

    static LaunchAgentEnvironment current();
};

class LaunchAgent {
public:
    static constexpr std::string_view label = "lab.quillor.tessavane";
    static constexpr std::string_view target = "graphical-session.target";

    explicit LaunchAgent(LaunchAgentEnvironment environment) : env_(std::move(environment)) {}

    std::filesystem::path unitPath() const;
    std::filesystem::path wantsLink() const;
    std::string unitText() const;

    // Writes the unit (replacing one that is there, or a mask) and links it.
    // Throws AutostartError, also when there is no executable to name.
    void enable() const;
    // Removes the unit and its link if there, and masks a unit that another
    // folder still has started at login; then, unless this process runs under
    // the unit, asks the user manager to stop it (best effort).
    // Throws AutostartError when a file cannot be changed.
    void disable() const;
    // For a person's quit while running under the unit: asks the user manager
    // to stop the unit, so that no restart rule brings it back this session
    // (a unit written by an older version restarts on every end). Best effort.
    void stayStopped() const;

    // Rewrites our unit when the program it names is not there (written while
    // an upgrade had replaced the running file, or moved since), so that it
    // starts at the next login again. Leaves a unit that can start alone.
    // True when it rewrote it; never throws.
    bool repair() const;

    // Our unit file is there.
    bool installed() const;
    // The user manager will start the unit with the session: some unit folder
    // wants it, and the file it loads by that name is there and not masked.
    bool enabled() const;
    // The key of the line under the switch.
    std::string_view noteKey() const;
    // That line as shown.
    std::string note() const;

    const LaunchAgentEnvironment& environment() const { return env_; }

private:
    std::vector<std::filesystem::path> unitFolders() const;

    LaunchAgentEnvironment env_;
};

// Whether a process with this INVOCATION_ID (null when unset) and this
// /proc/self/cgroup text runs as `unit` under a service manager.
bool runsAsUnit(const char* invocationID, std::string_view cgroup, std::string_view unit);

// The program a unit's text starts: ExecStart's first word, unquoted and with
// its specifier escapes undone; empty when there is none.
std::filesystem::path unitProgram(std::string_view unitText);

// The file the unit should run: the one `procExe` (a /proc/PID/exe link)
// names, or, when the package manager has replaced it since this process
// started (" (deleted)"), the new file at the same place. Empty when neither exists.
std::filesystem::path unitExecutable(const std::filesystem::path& procExe = "/proc/self/exe");

// The log file interface mode writes when the unit starts it:
// $XDG_STATE_HOME/tessavane/tessavane.log, else ~/.local/state/tessavane/tessavane.log.
std::filesystem::path logFilePath();

}  // namespace tessavane
