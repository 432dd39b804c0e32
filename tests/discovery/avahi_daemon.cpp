/*
 * Helps tests run a real avahi-daemon and its publishers. ensureLoopbackAvahi() returns nullopt
 * when a daemon already answers. Otherwise it starts the system dbus when needed, then a daemon
 * limited to the loopback interface by a generated config file, and returns a reason text when it
 * cannot. Child forks and execs a command, and in its destructor sends SIGTERM and reaps the
 * process.
 */
#include "avahi_daemon.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "support/eventually.h"

namespace tessavane::testing {

namespace {

// Output is thrown away; the result is the raw std::system status, so 0 means the command ran and
// succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Each look runs a command: looked at ten times a second.
bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
    return eventually(ready, limit, std::chrono::milliseconds(100));
}

}  // namespace

// "avahi-daemon -c" exits with 0 only when a daemon is already running, and in that case nothing
// is started.
std::optional<std::string> ensureLoopbackAvahi() {
    if (run("avahi-daemon -c") == 0) return std::nullopt;
    if (run("command -v avahi-daemon") != 0 || run("command -v dbus-daemon") != 0)
        return "avahi-daemon or dbus-daemon is not installed (scripts/setup.sh installs them)";
    // The checks run in order of cost: first whether the tools exist, then whether the process has
    // root.
    if (geteuid() != 0) return "starting a system bus and avahi-daemon needs root";

    std::filesystem::create_directories("/run/dbus");
    // A GetId call on the system bus shows whether a bus is reachable; dbus is started only when
    // this call fails.
    const std::string askBus =
        "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId";
    if (run(askBus) != 0) {
        // A bus that died leaves its socket and pid file behind, and a new one refuses to start over them.
        std::filesystem::remove("/run/dbus/system_bus_socket");
        std::filesystem::remove("/run/dbus/pid");
        run("dbus-daemon --system --fork");
        // Polls for up to 5 seconds for the bus socket to appear before giving up.
        if (!waitFor([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); }, std::chrono::seconds(5)))
            return "the system dbus did not start";
    }
    auto folder = std::filesystem::temp_directory_path() / "tessavane-avahi";
    std::filesystem::create_directories(folder);
    auto config = folder / "avahi-daemon.conf";
    // Limits the daemon to lo over IPv4, with no workstation, HINFO or AAAA records, so only the
    // services the tests publish show up.
    std::ofstream(config) << "[server]\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\n[publish]\npublish-aaaa-on-ipv4=no\n"
                             "publish-workstation=no\npublish-hinfo=no\n";
    // -D makes the daemon run in the background, so run() returns right away and readiness is
    // found by polling.
    run("avahi-daemon -f " + config.string() + " --no-drop-root --no-chroot -D");
    // Allows up to 10 seconds for the new daemon to pass the same check used at the top.
    if (!waitFor([] { return run("avahi-daemon -c") == 0; }, std::chrono::seconds(10)))
        return "avahi-daemon did not start (see the system log)";
    return std::nullopt;
}

Child::Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers point into argv's strings, which outlive the fork; execvp needs them non-const
    // and the array must end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies without its destructors takes the child along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execvp(args[0], args.data());
        // Reached only when exec fails; _exit leaves the copied test process without running its
        // exit handlers, and 127 is the usual status for a command that could not run.
        _exit(127);
    }
    // When fork fails pid_ stays -1, so running() reports false and the destructor does nothing.
    if (pid > 0) pid_ = pid;
}

Child::~Child() {
    // Only a process that was really started is signalled.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the child, so no zombie is left behind and the next test finds the publisher
    // gone.
    waitpid(pid_, &status, 0);
}

}  // namespace tessavane::testing
