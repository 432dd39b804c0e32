#include "shell/autostart/launch_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// systemd expands % and $ in unit values; a path must reach it literally.
std::string escapedValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += "%%";
        else if (c == '$') out += "$$";
        else out += c;
    }
    return out;
}

std::string quotedArgument(std::string_view text) {
    std::string out = "\"";
    for (char c : escapedValue(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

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

LaunchAgentEnvironment LaunchAgentEnvironment::current() {
    LaunchAgentEnvironment env;
    env.configHome = environmentFolder("XDG_CONFIG_HOME", ".config");
    env.logFile = logFilePath();
    std::error_code error;
    env.executable = fs::read_symlink("/proc/self/exe", error);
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
        {"@EXEC_START@", quotedArgument(env_.executable.string())},
        {"@LOG_FILE@", escapedValue(env_.logFile.string())},
    };
    std::string text = kUnitTemplate;
    for (const auto& [field, value] : fields)
        for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    return text;
}

void LaunchAgent::enable() const {
    std::error_code error;
    fs::create_directories(wantsLink().parent_path(), error);
    if (error) throw AutostartError(error.message());
    // The log folder too: systemd will not create it for an append: target.
    fs::create_directories(env_.logFile.parent_path(), error);
    if (error) throw AutostartError(error.message());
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
    if (env_.underServiceManager || !env_.runSystemctl) return;
    try {
        env_.runSystemctl({"--user", "stop", unitName()});
    } catch (const std::exception&) {
        // Best effort: without a user manager there is nothing to stop.
    }
}

bool LaunchAgent::installed() const {
    std::error_code error;
    return fs::exists(unitPath(), error);
}

std::string_view LaunchAgent::noteKey() const {
    if (installed()) return env_.underServiceManager ? "autostart.loaded" : "autostart.nextLogin";
    return env_.underServiceManager ? "autostart.offButRunning" : "autostart.off";
}

std::string LaunchAgent::note() const {
    if (installed()) {
        if (env_.underServiceManager) return L::t("autostart.loaded", std::string(label));
        return L::t("autostart.nextLogin");
    }
    return env_.underServiceManager ? L::t("autostart.offButRunning") : L::t("autostart.off");
}

}  // namespace tessavane
