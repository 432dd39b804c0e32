/*
 * Works out where settings and state are kept, and what this computer is called, from environment
 * variables, the password database and /etc/machine-info. defaultPath and stateFolder both fall
 * back on homeFolder. computerName reads machine-info through prettyHostname, falls back on the
 * host name, and keeps its answer for the life of the process.
 */
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "core/config/config.h"

namespace tessavane {

namespace config_paths {

std::filesystem::path homeFolder() {
    // An empty HOME counts as unset, and the real user's password entry is tried next; "/" is the
    // last resort, so a path is always returned.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path stateFolder() {
    const char* value = std::getenv("XDG_STATE_HOME");
    // A relative or empty XDG_STATE_HOME is ignored in favour of ~/.local/state.
    const std::filesystem::path base =
        value && *value && std::filesystem::path(value).is_absolute() ? std::filesystem::path(value)
                                                                      : homeFolder() / ".local" / "state";
    return base / "tessavane";
}

std::optional<std::string> prettyHostname(std::string_view machineInfo) {
    std::optional<std::string> found;
    std::istringstream lines{std::string(machineInfo)};
    std::string line;
    while (std::getline(lines, line)) {
        auto start = line.find_first_not_of(" \t");
        // Blank lines and '#' comments are skipped, and blanks may come before the key; none may
        // stand between the key and '='.
        if (start == std::string::npos || line[start] == '#') continue;
        std::string_view rest = std::string_view(line).substr(start);
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (!rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
        std::string value;
        // A quoted value runs to its closing quote, and anything after it is dropped. Inside
        // double quotes a backslash keeps the character after it, so "a\"b" gives a"b.
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
            char quote = rest.front();
            for (std::size_t i = 1; i < rest.size() && rest[i] != quote; ++i) {
                if (quote == '"' && rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value += rest[i];
            }
        } else {
            value = std::string(rest);
        }
        found = value;  // the last assignment wins, as in a shell
    }
    // An empty last assignment, such as PRETTY_HOSTNAME="", means no name, even if an earlier line
    // gave one.
    if (found && found->empty()) return std::nullopt;
    return found;
}

}  // namespace config_paths

std::filesystem::path Config::defaultPath() {
    std::filesystem::path base;
    // Only an absolute XDG_CONFIG_HOME, one starting with '/', is used.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else
        base = config_paths::homeFolder() / ".config";
    return base / "tessavane" / "config.json";
}

std::string Config::computerName() {
    // A function-local static is initialised once, and the language makes that thread-safe; later
    // changes to machine-info or the host name are not seen.
    static const std::string name = [] {
        std::ifstream in("/etc/machine-info");
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (auto pretty = config_paths::prettyHostname(text.str())) return *pretty;
        }
        char host[HOST_NAME_MAX + 1] = {};
        // One byte is held back and the buffer starts zeroed, so the name stays terminated even if
        // gethostname truncates it.
        if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return std::string(host);
        return std::string("mac");
    }();
    return name;
}

}  // namespace tessavane
