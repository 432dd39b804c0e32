#pragma once

// A small tmpfs for tests of a full disk: real ENOSPC from a real file system,
// mounted in a mount namespace of the test process's own, so nothing outside
// the process sees it and it goes when the process ends.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tessavane::testing {

// Moves the process into mount (and, without root, user) namespaces of its
// own. Only a process with one thread may do that: call it from a static
// initialiser of the test file. False, with the reason kept for mount(), when
// the system does not allow it.
bool enterPrivateMounts();

class SmallDisk {
public:
    // A tmpfs of `bytes` on a fresh folder; nothing, with the reason in *why,
    // when enterPrivateMounts() did not succeed or the mount fails.
    static std::unique_ptr<SmallDisk> mount(std::uint64_t bytes, std::string* why);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t free() const;
    // Writes a file of zeros that leaves `left` bytes free (as near as the file system allows).
    void fillLeaving(std::uint64_t left, const std::string& name = "filler") const;

private:
    explicit SmallDisk(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace tessavane::testing
