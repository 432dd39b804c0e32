#include "shell/autostart/launch_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/config/config.h"
#include "shell/autostart/unit_template.h"
#include "text/l.h"

extern char** environ;

namespace tessavane {

namespace fs = std::filesystem;

namespace {

std::string unitName() { return std::string(LaunchAgent::label) + ".service"; }

fs::path environmentFolder(const char* variable, const fs::path& fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && *value && fs::path(value).is_absolute()) return value;
    return config_paths::homeFolder() / fallbackUnderHome;
}

// systemd resolves % specifiers in every value we write; a path must reach it
// literally. ($ is expanded only in command-line arguments, and ExecStart
// turns that off with its ":" prefix, so a $ stays as it is.)
std::string withoutSpecifiers(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

std::string quotedArgument(std::string_view text) {
    std::string out = "\"";
    for (char c : withoutSpecifiers(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

fs::path dataFolder() { return environmentFolder("XDG_DATA_HOME", ".local/share"); }

int runSystemctlProcess(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"systemctl"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw AutostartError(std::strerror(failed));

    // A user manager that hangs must not hang the interface: 5 s at most.
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool runsAsUnit(const char* invocationID, std::string_view cgroup, std::string_view unit) {
    if (!invocationID || !*invocationID) return false;
    // Each line is "id:controllers:path"; the unit is a path element of its own.
    std::istringstream lines{std::string(cgroup)};
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':', line.find(':') + 1);
        if (colon == std::string::npos) continue;
        std::string_view path = std::string_view(line).substr(colon + 1);
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            if (path.substr(start, end - start) == unit) return true;
            start = end + 1;
        }
    }
    return false;
}

fs::path logFilePath() { return config_paths::stateFolder() / "tessavane.log"; }

fs::path unitProgram(std::string_view unitText) {
    std::istringstream lines{std::string(unitText)};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        std::string_view rest = std::string_view(line).substr(10);
        while (!rest.empty() && std::string_view("-:@+!").find(rest.front()) != std::string_view::npos)
            rest.remove_prefix(1);
        const bool quoted = !rest.empty() && rest.front() == '"';
        if (quoted) rest.remove_prefix(1);
        std::string word;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            const char c = rest[i];
            if (quoted ? c == '"' : (c == ' ' || c == '\t')) break;
            if (c == '\\' && i + 1 < rest.size()) {
                word += rest[++i];
            } else if (c == '%' && i + 1 < rest.size() && rest[i + 1] == '%') {
                word += '%';
                ++i;
            } else {
                word += c;
            }
        }
        return word;
    }
    return {};
}

fs::path unitExecutable(const fs::path& procExe) {
    std::error_code error;
    const fs::path running = fs::read_symlink(procExe, error);
    if (error) return {};
    if (fs::is_regular_file(running, error)) return running;
    // The kernel's mark for a file unlinked after the process started it, as
    // an upgrade does; the package put the new program at the same place.
    constexpr std::string_view deleted = " (deleted)";
    const std::string text = running.string();
    if (text.size() > deleted.size() && text.ends_with(deleted)) {
        const fs::path installed = text.substr(0, text.size() - deleted.size());
        if (fs::is_regular_file(installed, error)) return installed;
    }
    return {};
}

LaunchAgentEnvironment LaunchAgentEnvironment::current() {
    LaunchAgentEnvironment env;
    env.configHome = environmentFolder("XDG_CONFIG_HOME", ".config");
    // The common part of the user manager's search path (systemd.unit(5)).
    env.otherUnitFolders = {"/etc/systemd/user", "/run/systemd/user", dataFolder() / "systemd" / "user",
                            "/usr/local/lib/systemd/user", "/usr/lib/systemd/user"};
    env.logFile = logFilePath();
    env.executable = unitExecutable();
    env.underServiceManager = runsAsUnit(std::getenv("INVOCATION_ID"), readFile("/proc/self/cgroup"), unitName());
    env.runSystemctl = runSystemctlProcess;
    return env;
}

fs::path LaunchAgent::unitPath() const { return env_.configHome / "systemd" / "user" / unitName(); }

fs::path LaunchAgent::wantsLink() const {
    return env_.configHome / "systemd" / "user" / (std::string(target) + ".wants") / unitName();
}

std::string LaunchAgent::unitText() const {
    const std::pair<std::string_view, std::string> fields[] = {
        {"@EXEC_START@", ":" + quotedArgument(env_.executable.string())},
        {"@LOG_FILE@", withoutSpecifiers(env_.logFile.string())},
    };
    std::string text = kUnitTemplate;
    for (const auto& [field, value] : fields)
        for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    return text;
}

void LaunchAgent::enable() const {
    // A unit naming a file that is not there would fail at every login.
    if (env_.executable.empty()) throw AutostartError(std::strerror(ENOENT));
    std::error_code error;
    fs::create_directories(wantsLink().parent_path(), error);
    if (error) throw AutostartError(error.message());
    // The log folder too: systemd will not create it for an append: target.
    fs::create_directories(env_.logFile.parent_path(), error);
    if (error) throw AutostartError(error.message());
    // A mask (a link to /dev/null) or a link to another unit goes: the file is ours.
    if (fs::is_symlink(fs::symlink_status(unitPath(), error))) {
        fs::remove(unitPath(), error);
        if (error) throw AutostartError(error.message());
    }
    {
        std::ofstream out(unitPath(), std::ios::binary | std::ios::trunc);
        out << unitText();
        out.flush();
        if (!out) throw AutostartError(std::strerror(errno ? errno : EIO));
    }
    // The link names the unit relatively, as systemctl enable makes it.
    if (fs::is_symlink(fs::symlink_status(wantsLink(), error))) return;
    fs::create_symlink(fs::path("..") / unitName(), wantsLink(), error);
    if (error) throw AutostartError(error.message());
}

void LaunchAgent::disable() const {
    std::error_code error;
    for (const auto& path : {wantsLink(), unitPath()}) {
        fs::remove(path, error);
        if (error) throw AutostartError(error.message());
    }
    // Still wanted from a folder that is not ours (the package's unit enabled
    // for every user): a mask is the one way to say no for this user.
    if (enabled()) {
        fs::create_directories(unitPath().parent_path(), error);
        if (!error) fs::create_symlink("/dev/null", unitPath(), error);
        if (error) throw AutostartError(error.message());
    }
    if (env_.underServiceManager || !env_.runSystemctl) return;
    try {
        env_.runSystemctl({"--user", "stop", unitName()});
    } catch (const std::exception&) {
        // Best effort: without a user manager there is nothing to stop.
    }
}

void LaunchAgent::stayStopped() const {
    if (!env_.underServiceManager || !env_.runSystemctl) return;
    try {
        // Queued, not waited for: the stop ends this very process.
        env_.runSystemctl({"--user", "stop", "--no-block", unitName()});
    } catch (const std::exception&) {
    }
}

bool LaunchAgent::repair() const {
    if (!installed() || env_.executable.empty()) return false;
    std::ifstream in(unitPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::error_code error;
    if (fs::is_regular_file(unitProgram(text.str()), error)) return false;
    std::ofstream out(unitPath(), std::ios::binary | std::ios::trunc);
    out << unitText();
    out.flush();
    return bool(out);
}

bool LaunchAgent::installed() const {
    std::error_code error;
    return fs::is_regular_file(unitPath(), error);
}

std::vector<fs::path> LaunchAgent::unitFolders() const {
    std::vector<fs::path> folders{env_.configHome / "systemd" / "user"};
    folders.insert(folders.end(), env_.otherUnitFolders.begin(), env_.otherUnitFolders.end());
    return folders;
}

bool LaunchAgent::enabled() const {
    std::error_code error;
    const auto folders = unitFolders();
    // systemd goes by the link's name, wherever it points.
    const bool wanted = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
        return fs::is_symlink(fs::symlink_status(folder / (std::string(target) + ".wants") / unitName(), error));
    });
    if (!wanted) return false;
    // The unit is the first file of that name in the search order; a link to
    // /dev/null or an empty file masks it.
    for (const auto& folder : folders) {
        const fs::path unit = folder / unitName();
        const auto status = fs::symlink_status(unit, error);
        if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) continue;
        if (fs::is_symlink(status) && fs::read_symlink(unit, error) == "/dev/null") return false;
        return fs::is_regular_file(unit, error) && fs::file_size(unit, error) > 0;
    }
    return false;
}

std::string_view LaunchAgent::noteKey() const {
    if (enabled()) return env_.underServiceManager ? "autostart.loaded" : "autostart.nextLogin";
    return env_.underServiceManager ? "autostart.offButRunning" : "autostart.off";
}

std::string LaunchAgent::note() const {
    if (enabled()) {
        if (env_.underServiceManager) return L::t("autostart.loaded", std::string(label));
        return L::t("autostart.nextLogin");
    }
    return env_.underServiceManager ? L::t("autostart.offButRunning") : L::t("autostart.off");
}

}  // namespace tessavane
