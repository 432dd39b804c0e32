#pragma once

// A child process that the test talks to while it runs: its output is read
// as it comes, signals can be sent, and every wait has a limit.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessavane::testing {

class LiveProcess {
public:
    // `environment` is all the child gets, beyond the sanitizer settings of a sanitizer
    // build; `input` (at most 4 KiB) is its standard input, else /dev/null.
    LiveProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment, const std::string& input = {});
    ~LiveProcess();  // kills it if it still runs
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // Reads until `done` holds for the standard output read so far, or the time is up.
    bool waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
    bool waitForText(const std::string& text, std::chrono::milliseconds limit);
    void signal(int number);
    // The exit status, or nothing when it did not exit in time (or was killed).
    std::optional<int> wait(std::chrono::milliseconds limit);

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads what is there for at most `limit`; false once both streams are closed.
    bool pump(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

}  // namespace tessavane::testing
