#include "ui/support/ui_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessavane::testing {
namespace {

pid_t xserver = -1, bus = -1;
std::string busAddress;
int argc = 1;
char name[] = "tessavane_ui_tests";
char* argv[] = {name, nullptr};
QApplication* application = nullptr;

// Runs a server that writes one line (its display or address) to the given fd.
std::string startServer(pid_t& pid, const std::function<void(int fd)>& exec) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        // Ends with the test process, however that ends, and keeps its output to itself.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        exec(fds[1]);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    for (int waited = 0; waited < 100; ++waited) {  // 10 s at most
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        line.push_back(c);
        waited = 0;
    }
    ::close(fds[0]);
    return line;
}

void stopServers() {
    for (pid_t* pid : {&bus, &xserver}) {
        if (*pid <= 0) continue;
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
        *pid = -1;
    }
}

// The application goes when the tests are over, not from an exit handler: by then Qt's own
// globals are gone and ~QApplication crashes.
class UiSessionEnd : public ::testing::Environment {
public:
    void TearDown() override {
        delete application;
        application = nullptr;
        stopServers();
    }
};

}  // namespace

void startUiSession() {
    if (application) return;
    const std::string display = startServer(xserver, [](int fd) {
        const std::string f = std::to_string(fd);
        ::execlp("Xvfb", "Xvfb", "-displayfd", f.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
    });
    if (display.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    busAddress = startServer(bus, [](int fd) {
        const std::string f = std::to_string(fd);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", f.c_str(),
                 static_cast<char*>(nullptr));
    });
    if (busAddress.empty()) throw std::runtime_error("dbus-daemon did not start");
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_SCALE_FACTOR");
    std::atexit(stopServers);  // also when a test ends the process early
    ::testing::AddGlobalTestEnvironment(new UiSessionEnd);
    application = new QApplication(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
}

QString sessionBusAddress() { return QString::fromStdString(busAddress); }

}  // namespace tessavane::testing
