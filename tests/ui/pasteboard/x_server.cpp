/*
 * Starts an Xvfb server as a child process and a Qt GUI application on it, for tests that need a
 * real X clipboard. The server is run with -displayfd, so it picks a free display itself and
 * writes the number down a pipe, which the parent reads with a timeout. Start then points DISPLAY
 * at it, forces Qt's xcb platform, unsets WAYLAND_DISPLAY and only then creates the
 * QGuiApplication. The server pid and the application live in file-level state shared by the two
 * calls. Stop must follow start: it destroys the application first, then terminates and reaps the
 * server.
 */
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessavane::testing {
namespace {

// Pid of the Xvfb child. -1 means none is running, so stop does nothing when start never forked.
pid_t server = -1;
// argc and argv live at namespace scope because QGuiApplication keeps references to them for its
// whole lifetime.
int argc = 1;
char name[] = "clipboard_pasteboard_tests";
char* argv[] = {name, nullptr};
std::unique_ptr<QGuiApplication> application;

// Xvfb picks a free display itself and writes its number to the pipe.
std::string startXvfb() {
    int fds[2];
    // The child inherits the write end and hands its descriptor number to Xvfb. The parent keeps
    // only the read end.
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    server = ::fork();
    if (server < 0) throw std::runtime_error("fork failed");
    // Child side: drops the read end and silences stderr, so the server's chatter does not mix
    // into test output.
    if (server == 0) {
        ::close(fds[0]);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
        std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    // Reads one byte at a time until newline or EOF. A poll timeout or error just costs another
    // 100 ms round. For example, Xvfb writing "1\n" gives display "1", which is returned as ":1".
    for (int waited = 0; waited < 100; ++waited) {  // 10 s at most
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        display.push_back(c);
    }
    ::close(fds[0]);
    if (display.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    return ":" + display;
}

}  // namespace

void startXServerAndApplication() {
    std::string display = startXvfb();
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Made after the environment is set, so Qt picks the xcb platform and connects to the new
    // display.
    application = std::make_unique<QGuiApplication>(argc, argv);
}

void stopXServerAndApplication() {
    // The application goes before the server, so Qt disconnects while the display still exists.
    // Stop can then be called again without effect, since server is reset to -1.
    application.reset();
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        server = -1;
    }
}

}  // namespace tessavane::testing
