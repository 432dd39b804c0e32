/*
 * Starts a program with fork and execve, sending its standard output and standard error into pipes
 * and its standard input from a pre-filled pipe or /dev/null. pump is the only place those pipes
 * are read, and waitForOutput and wait both call it between checks so the child never stalls on a
 * full pipe. status_ is set once wait has reaped the child, and signal and the destructor test it
 * so they only act on a child not yet reaped.
 */
#include "support/live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace tessavane::testing {

LiveProcess::LiveProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::string& input) {
    // inPipe starts at -1 so that later code can tell "no input pipe" from a real descriptor.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    // Small enough for the pipe's buffer, so it is written before the child runs.
    if (!input.empty() && input.size() <= 4096 && ::pipe2(inPipe, O_CLOEXEC) == 0) {
        [[maybe_unused]] auto written = ::write(inPipe[1], input.data(), input.size());
        ::close(inPipe[1]);
    }
    // The child's environment is built only from the given map, so nothing else from the test's
    // environment is inherited.
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    // A sanitizer build's own settings reach the child, so it is checked like the test itself.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        // A sanitizer setting in the caller's map wins over the inherited one.
        if (value && !environment.contains(name)) envText.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Every argv and envp string is ready before the fork, so the child only redirects descriptors
    // and calls execve.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::dup2(inPipe[0] >= 0 ? inPipe[0] : ::open("/dev/null", O_RDONLY), 0);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (inPipe[0] >= 0) ::close(inPipe[0]);
    // The parent has already closed its copies of the write ends, so a read returns 0 once the
    // writers are gone.
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

LiveProcess::~LiveProcess() {
    // A child that wait has already reaped is not killed or waited for a second time.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool LiveProcess::pump(std::chrono::milliseconds limit) {
    // poll ignores a negative descriptor, so a stream that is already closed stays in the array
    // harmlessly.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    int n = ::poll(fds, 2, int(limit.count()));
    // A timeout or a failed poll still counts as "streams open", so callers keep waiting until
    // their own limit.
    if (n <= 0) return true;
    int* fd[2] = {&outFd_, &errFd_};
    std::string* sink[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (*fd[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        // At most 4096 bytes per stream are read on each call, and the rest waits for the next
        // pump.
        ssize_t got = ::read(*fd[i], buffer, sizeof buffer);
        if (got > 0) {
            sink[i]->append(buffer, std::size_t(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(*fd[i]);
            *fd[i] = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool LiveProcess::waitForOutput(const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done(out_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // When both streams have closed and the text has still not come, no more output can
        // arrive, so the wait ends early.
        if (!pump(std::min(left, std::chrono::milliseconds(100))) && !done(out_)) return false;
    }
    return true;
}

bool LiveProcess::waitForText(const std::string& text, std::chrono::milliseconds limit) {
    return waitForOutput([&](const std::string& out) { return out.find(text) != std::string::npos; }, limit);
}

void LiveProcess::signal(int number) {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

std::optional<int> LiveProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // Pumping while polling waitpid keeps a chatty child from blocking on a full pipe before
        // it exits.
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        pump(std::chrono::milliseconds(20));
    }
    // Once the child has exited, output still buffered in the pipes is drained, for at most one
    // second past the limit. For example, with a 2 s limit and an exit at 0.5 s, the draining may
    // run until 3 s.
    while (pump(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() > until + std::chrono::seconds(1)) break;
    }
    // An exit by signal is stored as -1 and reported as nothing.
    if (*status_ < 0) return std::nullopt;
    return status_;
}

}  // namespace tessavane::testing
