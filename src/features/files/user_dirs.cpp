/*
 * Finds the download folder from the text of user-dirs.dirs, and the home folder from the
 * environment or the account. xdgDownloadDir reads the text line by line through quotedValue,
 * expands a leading $HOME, and rejects any result that isHomeFolderItself recognises as home.
 */
#include "features/files/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tessavane {
namespace {

std::string_view trimmedStart(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The value of a line XDG_DOWNLOAD_DIR="...", with backslash escapes undone.
std::optional<std::string> quotedValue(std::string_view line) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    line = trimmedStart(line);
    // The key must come first on the line after blanks; a longer key such as XDG_DOWNLOAD_DIRS
    // fails at the '=' check below.
    if (line.substr(0, key.size()) != key) return std::nullopt;
    line = trimmedStart(line.substr(key.size()));
    if (line.empty() || line.front() != '=') return std::nullopt;
    line = trimmedStart(line.substr(1));
    if (line.empty() || line.front() != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return value;
        // A backslash takes the next character as it is, so \" gives a quote; a backslash as the
        // very last character is kept. Anything after the closing quote is ignored.
        if (c == '\\' && i + 1 < line.size()) c = line[++i];
        value.push_back(c);
    }
    return std::nullopt;  // no closing quote
}

std::filesystem::path normalised(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // This drops a trailing slash, so /home/a/ and /home/a compare equal; the root / has no
    // relative path and is left as it is.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

bool isHomeFolderItself(const std::filesystem::path& folder, const std::filesystem::path& home) {
    if (normalised(folder) == normalised(home)) return true;
    std::error_code error;
    // equivalent() follows links; a path that does not exist gives an error and so counts as not
    // home.
    return std::filesystem::equivalent(folder, home, error) && !error;
}

std::optional<std::filesystem::path> xdgDownloadDir(std::string_view userDirs, const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!userDirs.empty()) {
        std::size_t end = userDirs.find('\n');
        std::string_view line = userDirs.substr(0, end);
        // Without a final newline, the last line is the rest of the text.
        userDirs = end == std::string_view::npos ? std::string_view{} : userDirs.substr(end + 1);
        std::optional<std::string> value = quotedValue(line);
        if (!value) continue;
        constexpr std::string_view homeVariable = "$HOME";
        // $HOME is expanded only when a slash or the end of the value follows it. For example,
        // $HOME//Downloads becomes home/Downloads, while $HOMEX is neither expanded nor absolute
        // and is skipped.
        if (value->compare(0, homeVariable.size(), homeVariable) == 0 &&
            (value->size() == homeVariable.size() || (*value)[homeVariable.size()] == '/')) {
            std::string rest = value->substr(homeVariable.size());
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            // A later matching line replaces an earlier one, so the last one wins.
            found = rest.empty() ? home : home / rest;
        } else if (!value->empty() && value->front() == '/') {
            found = std::filesystem::path(*value);
        }
    }
    // xdg-user-dirs writes "$HOME/" when ~/Downloads is missing: whatever the
    // PC sends would then land among the home folder's own files.
    if (found && isHomeFolderItself(*found, home)) return std::nullopt;
    return found;
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, and 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr)
        return result->pw_dir;
    // With neither HOME nor an account entry, the root folder is returned.
    return "/";
}

}  // namespace tessavane
