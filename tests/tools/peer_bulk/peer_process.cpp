/*
 * Starts a program as a child process, with standard input read from /dev/null and both output
 * streams sent to one pipe, and gathers what it prints into lines on a background thread. The
 * reader thread adds each complete line under the mutex and wakes waiters through the condition
 * variable. waitForLine rescans every gathered line each time it wakes. waitForExit polls waitpid
 * and keeps the status once the child is reaped, so the destructor, interrupt and callers share
 * one result. The destructor must end the child before it joins the reader, because the reader
 * stops only at end of file.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tessavane::testing {

using namespace std::chrono_literals;

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int pipe[2];
    // O_CLOEXEC keeps both pipe ends out of the program the child runs. The dup2 actions copy the
    // write end onto 1 and 2, and dup2 copies do not keep the flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno; a nonzero value means no
    // child was started.
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next, so that the reader sees end of file once the child's
    // copies are gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (failed != 0) {
        ::close(pipe[0]);
        throw std::runtime_error("cannot start " + program);
    }
    // The reader thread takes over the read end and closes it itself when reading ends.
    reader_ = std::thread([this, fd = pipe[0]] { readLines(fd); });
}

PeerProcess::~PeerProcess() {
    // A zero limit checks once without sleeping. A child that has already been reaped is not
    // signalled.
    if (!waitForExit(0ms)) {
        ::kill(pid_, SIGTERM);
        if (!waitForExit(5s)) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this last wait normally reaps the child.
            waitForExit(5s);
        }
    }
    // The pipe closes when the child is gone.
    if (reader_.joinable()) reader_.join();
}

void PeerProcess::readLines(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        // Bytes arrive in chunks of any size. pending keeps whatever follows the last newline
        // until the rest of that line arrives.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file, which comes once every write end is closed; any error other than
        // EINTR also ends the loop.
        if (n <= 0) break;
        pending.append(buffer, std::size_t(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            // The lock is taken for each line in turn, so waiters can read lines_ between lines.
            std::lock_guard guard(lock_);
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            changed_.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard guard(lock_);
    // A last line without a newline is kept too. The final notify wakes waiters to check once more
    // even when nothing was added.
    if (!pending.empty()) lines_.push_back(pending);
    changed_.notify_all();
}

std::optional<std::string> PeerProcess::waitForLine(const std::function<bool(const std::string&)>& wanted,
                                                    std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    std::optional<std::string> found;
    // With a predicate, wait_for checks before it sleeps, so a line gathered earlier is returned
    // at once. Each check starts from the first line, so lines are never used up and repeated
    // calls return the same earliest match.
    changed_.wait_for(guard, limit, [&] {
        for (const auto& line : lines_)
            if (wanted(line)) {
                found = line;
                return true;
            }
        return false;
    });
    return found;
}

// Matches any line that holds the substring; an empty string matches the first line.
std::optional<std::string> PeerProcess::waitForLine(const std::string& containing, std::chrono::milliseconds limit) {
    return waitForLine([&](const std::string& line) { return line.find(containing) != std::string::npos; }, limit);
}

std::vector<std::string> PeerProcess::lines() const {
    std::lock_guard guard(lock_);
    // Returns a copy taken under the lock, so the caller's vector does not grow as more lines
    // arrive.
    return lines_;
}

std::optional<int> PeerProcess::interrupt(std::chrono::milliseconds limit) {
    // A child that has already exited is not signalled, since its pid may already be reaped.
    if (!waitForExit(0ms)) ::kill(pid_, SIGTERM);
    return waitForExit(limit);
}

std::optional<int> PeerProcess::waitForExit(std::chrono::milliseconds limit) {
    // A reaped pid cannot be waited on again, so the stored status answers every later call.
    if (status_) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // For example, death by SIGTERM (15) gives 143 and death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        // waitpid returns 0 while the child runs. A negative result gives up at once instead of
        // waiting out the limit.
        if (done < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
        // Polls every 10 ms. A zero limit makes exactly one check, and any limit is overrun by at
        // most about one sleep.
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace tessavane::testing
