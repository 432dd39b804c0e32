/*
 * Turns a path into a percent-encoded file URI and asks the desktop's file manager over the
 * session bus to show that file. If there is no bus or no answer, it spawns xdg-open on the file's
 * parent folder instead, and a detached thread reaps that child.
 */
#include "shell/dbus/reveal.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <thread>
#include <fmt/format.h>

#include "shell/dbus/session_bus.h"

extern char** environ;

namespace tessavane {

std::string fileUri(const std::filesystem::path& file) {
    std::string out = "file://";
    for (unsigned char c : file.string()) {
        // Bytes outside this set are written as two hex digits; "a b" becomes "a%20b".
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

void revealInFileManager(const std::filesystem::path& file) {
    if (auto bus = SessionBus::connect())
        if (bus->showItems(fileUri(file))) return;
    std::string folder = file.parent_path().string();
    char program[] = "xdg-open";
    char* argv[] = {program, folder.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
    // Reaped off the main thread: xdg-open may wait for the program it starts.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

}  // namespace tessavane
