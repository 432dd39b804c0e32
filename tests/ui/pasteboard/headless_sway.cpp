/*
 * Starts a headless sway compositor in a private temporary runtime folder and shuts it down again
 * with the object. The constructor writes a one-output config and launches sway through
 * LiveProcess with a narrow environment. When the tests run as root, sway goes through runuser as
 * nobody. It then polls until both the IPC socket and the Wayland socket exist. message() later
 * reaches swaymsg through the IPC socket found there, and the destructor ends sway before deleting
 * the folder.
 */
#include "ui/pasteboard/headless_sway.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/live_process.h"
#include "support/run_process.h"

namespace tessavane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The compositor's IPC socket, named after its user and pid.
std::optional<fs::path> ipcSocket(const fs::path& runtime) {
    // The error_code overload keeps a missing or unreadable folder from throwing; the loop simply
    // ends and nullopt comes back.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime, error)) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 matches only at the start, making this a prefix test, and the
        // socket check skips plain files sharing that prefix.
        if (name.rfind("sway-ipc.", 0) == 0 && entry.is_socket(error)) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

HeadlessSway::HeadlessSway() {
    char pattern[] = "/tmp/tessavane-sway-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern afterwards holds the path of the folder it
    // created.
    if (!::mkdtemp(pattern)) throw std::runtime_error("no runtime folder for sway");
    runtime_ = pattern;
    ::chmod(runtime_.c_str(), 0700);
    const fs::path config = runtime_ / "sway.conf";
    std::ofstream(config) << "output HEADLESS-1 resolution 640x480\n";
    // The wlroots variables select the headless backend, the software pixman renderer and no input
    // devices, so neither a GPU nor a seat is needed.
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                                                    {"HOME", runtime_.string()},
                                                    {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                                    {"WLR_BACKENDS", "headless"},
                                                    {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                    {"WLR_RENDERER", "pixman"}};
    std::string program = "/usr/bin/sway";
    std::vector<std::string> arguments = {"-c", config.string()};
    // As root, the folder and config go to nobody, and the command becomes runuser -u nobody --
    // sway -c <config>.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(runtime_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            ::chown(config.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot hand the runtime folder to the user nobody");
        program = "/usr/sbin/runuser";
        arguments.insert(arguments.begin(), {"-u", "nobody", "--", "sway"});
    }
    if (!fs::exists("/usr/bin/sway")) throw std::runtime_error("sway is not installed (package sway)");
    sway_ = std::make_unique<LiveProcess>(program, arguments, env);
    // Polls every 50 ms for at most 10 s; it needs both sockets, the IPC one for message() and
    // wayland-1 for clients.
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::optional<fs::path> ipc;
    while (!((ipc = ipcSocket(runtime_)) && fs::exists(runtime_ / display())) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    // A constructor that throws never runs the destructor, so the process is reaped and the folder
    // removed here; the short wait lets sway exit so its standard error can be collected.
    if (!ipc || !fs::exists(runtime_ / display())) {
        sway_->wait(100ms);
        const std::string why = sway_->err();
        sway_.reset();
        std::error_code ignored;
        fs::remove_all(runtime_, ignored);
        throw std::runtime_error("sway did not start: " + why);
    }
    ipc_ = *ipc;
}

HeadlessSway::~HeadlessSway() {
    // runuser passes SIGTERM on to sway; a SIGKILL would leave sway behind.
    sway_->signal(SIGTERM);
    sway_->wait(3s);
    sway_.reset();  // the clipboard helpers serving a selection end with sway
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
}

std::optional<std::string> HeadlessSway::message(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = {"-s", ipc_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Runs swaymsg -s <socket> followed by the caller's arguments, limited to 5 s; any nonzero
    // exit becomes nullopt, so callers cannot tell one failure from another.
    const ProcessResult result = runProcess("/usr/bin/swaymsg", all, {{"PATH", "/usr/bin:/bin"}}, 5s);
    if (result.exitCode != 0) return std::nullopt;
    return result.out;
}

}  // namespace tessavane::testing
