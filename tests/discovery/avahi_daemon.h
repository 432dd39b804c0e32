#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessavane::testing {

// Makes sure an avahi-daemon answers on the system bus, starting a system dbus and
// a daemon confined to the loopback interface (IPv4 only) when none runs, so no
// multicast leaves the machine. Gives the reason when that cannot be done here.
std::optional<std::string> ensureLoopbackAvahi();

// A child process, ended (SIGTERM, then waited for) when the object goes away.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace tessavane::testing
