#include "features/files/move_without_replacing.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tessavane {
namespace {
[[noreturn]] void fail(int error, const std::filesystem::path& from, const std::filesystem::path& to) {
    throw std::filesystem::filesystem_error("cannot move the file", from, to,
                                            std::error_code(error, std::generic_category()));
}
}  // namespace

bool linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail(errno, from, to);
    }
    // Should the old name stay behind, it is a hidden part file that the next
    // sweep of leftovers removes; the file itself is safe under its new name.
    ::unlink(from.c_str());
    return true;
}

bool copyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The copy is made under a hidden part-file name beside the target, so a
    // crash half-way leaves only something the sweep of leftovers removes.
    std::string pattern = (to.parent_path() / ".tessavane-move-XXXXXX.part").string();
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) fail(errno, from, to);
    ::close(fd);
    const std::filesystem::path copy = pattern;
    try {
        std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing);
        if (!moveWithoutReplacing(copy, to)) {
            std::filesystem::remove(copy);
            return false;
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
        throw;
    }
    std::error_code ignored;
    std::filesystem::remove(from, ignored);
    return true;
}

bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == EEXIST) return false;
    if (error == EINVAL || error == ENOSYS) return linkWithoutReplacing(from, to);
    if (error == EXDEV) return copyWithoutReplacing(from, to);
    fail(error, from, to);
}

}  // namespace tessavane
