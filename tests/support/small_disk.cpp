/*
 * Gives tests a tiny tmpfs whose size they choose, for running code out of disk space.
 * enterPrivateMounts must succeed first: it moves the process into its own mount namespace, adding
 * a user namespace when not root, so that mounts stay out of the host's view. Until it succeeds,
 * the reason held by refusal makes SmallDisk::mount fail. free and fillLeaving then shrink the
 * space left, and the destructor detaches the mount and removes the directory.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace tessavane::testing {
namespace {

// The reason SmallDisk::mount refuses; an empty value means mounting is allowed.
std::string& refusal() {
    static std::string why = "enterPrivateMounts() was not called";
    return why;
}

bool writeProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return bool(out);
}

}  // namespace

bool enterPrivateMounts() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        // The comma operator stores the reason and returns false in one step.
        if (::unshare(CLONE_NEWNS) != 0) return refusal() = std::string("unshare: ") + std::strerror(errno), false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return refusal() = std::string("unshare of a user namespace: ") + std::strerror(errno), false;
        // The same user inside as outside, so files keep their owner.
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return refusal() = "the user namespace's maps could not be written", false;
    }
    // Recursively private mounts keep the tmpfs created later from propagating back out of this
    // namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return refusal() = std::string("making mounts private: ") + std::strerror(errno), false;
    refusal().clear();
    return true;
}

// why is written on every failure path, so it must not be null.
std::unique_ptr<SmallDisk> SmallDisk::mount(std::uint64_t bytes, std::string* why) {
    if (!refusal().empty()) {
        *why = refusal();
        return nullptr;
    }
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessavane-disk-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        *why = std::string("mkdtemp: ") + std::strerror(errno);
        return nullptr;
    }
    // For example, bytes = 1048576 gives "size=1048576,mode=0700".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tessavane-test", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = std::string("mounting a tmpfs: ") + std::strerror(errno);
        ::rmdir(pattern.c_str());
        return nullptr;
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(pattern));
}

// MNT_DETACH unmounts even while files are still open, and rmdir then removes the empty mount
// point.
SmallDisk::~SmallDisk() {
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

std::uint64_t SmallDisk::free() const {
    struct statvfs info {};
    if (::statvfs(path_.c_str(), &info) != 0) return 0;
    // The blocks available to an unprivileged writer, times the fragment size; a failed statvfs
    // reads as 0.
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

void SmallDisk::fillLeaving(std::uint64_t left, const std::string& name) const {
    const std::uint64_t have = free();
    if (have <= left) return;
    std::ofstream out(path_ / name, std::ios::binary);
    // For example, 10 MiB free and left = 1 MiB writes one 9 MiB buffer of zeros, all held in
    // memory at once.
    std::vector<char> zeros(have - left, 0);
    out.write(zeros.data(), std::streamsize(zeros.size()));
}

}  // namespace tessavane::testing
