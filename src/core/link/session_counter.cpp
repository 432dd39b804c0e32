#include "core/link/session_counter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "core/wire/room.h"
#include "crypto/crypto.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

std::uint32_t randomNonzero() {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const auto bytes = crypto::randomBytes(4);
        const auto value = readLE<std::uint32_t>(bytes, 0);
        if (value != 0) return value;
    }
    return 1;  // 64 zero draws in a row: the random source is broken, and any constant is as good
}

// Named by the key's room, which the key already shows on the wire, never by the key itself.
fs::path counterFile(ByteView key, const fs::path& folder) {
    char name[32];
    std::snprintf(name, sizeof name, "sessions-%016llx", (unsigned long long)Wire::roomID(key));
    return folder / name;
}

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);  // also releases the lock
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The lock is held only for a read and a write; waiting longer than this means something is wrong.
bool lockWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes the stored value and stores the one after it; the reason when it cannot.
std::optional<std::uint32_t> takeFromFile(const fs::path& file, std::string& problem) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    OpenFile open(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (open.fd() < 0 || !lockWithin(open.fd(), std::chrono::seconds(2))) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    std::uint8_t stored[4];
    const auto got = ::pread(open.fd(), stored, sizeof stored, 0);
    // A new file (or one cut short) starts from a random place, so two machines sharing a key start apart.
    std::uint32_t value = got == sizeof stored ? readLE<std::uint32_t>(ByteView(stored, 4), 0) : randomNonzero();
    if (value == 0) value = 1;
    std::uint32_t following = value + 1;
    if (following == 0) following = 1;
    const std::uint8_t next[4] = {std::uint8_t(following), std::uint8_t(following >> 8), std::uint8_t(following >> 16),
                                  std::uint8_t(following >> 24)};
    // Written through to the disk before the value is used: after a crash it must not come round again.
    if (::pwrite(open.fd(), next, sizeof next, 0) != sizeof next || ::fdatasync(open.fd()) != 0) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    return value;
}

std::atomic<bool> fallbackTold{false};

}  // namespace

std::uint32_t nextSession(ByteView key, const fs::path& folder, const std::function<void(const std::string&)>& print) {
    std::string problem;
    if (auto value = takeFromFile(counterFile(key, folder), problem)) return *value;
    if (!fallbackTold.exchange(true) && print)
        print("tessavane: cannot keep session numbers in " + folder.string() + " (" + problem +
              "); using random ones");
    return randomNonzero();
}

}  // namespace tessavane
