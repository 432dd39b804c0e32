#pragma once

// Starting the program at login: a systemd user unit named after the label,
// wanted by the graphical session, that runs this executable with no
// arguments (interface mode), restarts it when it ends and appends its output
// to the log file. Enabling links it into the session target's wants folder
// the way `systemctl --user enable` would, so it takes effect at next login
// even when no user manager runs now.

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
    std::filesystem::path logFile;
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

    // Writes the unit (replacing one that is there) and links it. Throws AutostartError.
    void enable() const;
    // Removes the unit and its link if there; then, unless this process runs
    // under the unit, asks the user manager to stop it (best effort).
    // Throws AutostartError when a file cannot be removed.
    void disable() const;

    bool installed() const;
    // The key of the line under the switch.
    std::string_view noteKey() const;
    // That line as shown.
    std::string note() const;

    const LaunchAgentEnvironment& environment() const { return env_; }

private:
    LaunchAgentEnvironment env_;
};

// Whether a process with this INVOCATION_ID (null when unset) and this
// /proc/self/cgroup text runs as `unit` under a service manager.
bool runsAsUnit(const char* invocationID, std::string_view cgroup, std::string_view unit);

// The log file interface mode writes when the unit starts it:
// $XDG_STATE_HOME/tessavane/tessavane.log, else ~/.local/state/tessavane/tessavane.log.
std::filesystem::path logFilePath();

}  // namespace tessavane
