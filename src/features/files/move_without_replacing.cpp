/*
 * Moves a file to a name that must not already exist, choosing between atomic rename, hard link
 * and copy according to what the file system answers. moveWithoutReplacing tries renameat2 with
 * RENAME_NOREPLACE first. Errors taken to mean the flag is unsupported lead to
 * linkWithoutReplacing, and EXDEV leads to copyWithoutReplacing, which itself ends in
 * moveWithoutReplacing inside the target's folder. A taken name comes back as false from each step
 * that checks it; other failures surface as filesystem_error through fail(). The MoveCalls table
 * lets both system calls be swapped out.
 */
#include "features/files/move_without_replacing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "bulk/posix_file.h"

namespace tessavane {
namespace {
// The errno value becomes a generic-category error code that carries both paths.
[[noreturn]] void fail(int error, const std::filesystem::path& from, const std::filesystem::path& to) {
    throw std::filesystem::filesystem_error("cannot move the file", from, to,
                                            std::error_code(error, std::generic_category()));
}

int renameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// link() answers so where the file system has no hard links at all.
bool noHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

// Copies everything from one descriptor to the other; errno on failure, else 0.
int copyData(int in, int out) {
    // A single 1 MiB block (1 << 20 bytes) is reused for every read.
    std::vector<char> block(1 << 20);
    for (;;) {
        ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        // A read of zero bytes is end of file, so everything has been copied.
        if (got == 0) return 0;
        // write may take fewer bytes than asked, so the rest of the block is written until done
        // reaches got.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, block.data() + done, std::size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            // A write of zero bytes would loop forever, so it is reported as a full disk instead.
            if (put == 0) return ENOSPC;
            done += put;
        }
    }
}
}  // namespace

const MoveCalls& systemMoveCalls() {
    static const MoveCalls calls{renameNoReplace, ::link};
    return calls;
}

bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveWithoutReplacing(from, to, systemMoveCalls());
}

bool linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return linkWithoutReplacing(from, to, systemMoveCalls());
}

bool copyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return copyWithoutReplacing(from, to, systemMoveCalls());
}

bool linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const MoveCalls& calls) {
    if (calls.link(from.c_str(), to.c_str()) != 0) {
        // errno is saved before any other call can change it.
        const int error = errno;
        if (error == EEXIST) return false;
        // Without hard links, the fallback is a copy into an exclusively created file, which still
        // fails on a taken name.
        if (noHardLinks(error)) return copyIntoNewFile(from, to);
        fail(error, from, to);
    }
    // Should the old name stay behind, it is a hidden part file that the next
    // sweep of leftovers removes; the file itself is safe under its new name.
    ::unlink(from.c_str());
    return true;
}

bool copyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = PosixFile::open(from.c_str(), O_RDONLY);
    if (in < 0) fail(errno, from, to);
    struct stat info;
    if (::fstat(in, &info) != 0) {
        const int error = errno;
        ::close(in);
        fail(error, from, to);
    }
    // O_EXCL makes creation fail when the name exists, which keeps this step from replacing
    // anything; only the permission bits of the original are kept.
    const int out = PosixFile::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, info.st_mode & 0777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        if (error == EEXIST) return false;
        fail(error, from, to);
    }
    int error = copyData(in, out);
    // The copy is synced and its close is checked before the original goes, so the data is on disk
    // under the new name first; the first error seen is the one reported.
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error != 0) {
        ::unlink(to.c_str());  // ours: it was created above, and is not whole
        fail(error, from, to);
    }
    ::unlink(from.c_str());
    return true;
}

bool copyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const MoveCalls& calls) {
    // The copy is made under a hidden part-file name beside the target, so a
    // crash half-way leaves only something the sweep of leftovers removes.
    std::string pattern = (to.parent_path() / ".tessavane-move-XXXXXX.part").string();
    // The suffix length 5 covers ".part", so only the six X characters are replaced. The file is
    // created exclusively and then closed, which reserves the name for the copy.
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) fail(errno, from, to);
    ::close(fd);
    const std::filesystem::path copy = pattern;
    try {
        // overwrite_existing is needed because the reserved empty file already holds this name.
        std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing);
        // The copy was made in the target's folder, so this move normally succeeds or reports a
        // taken name; a false result removes the copy.
        if (!moveWithoutReplacing(copy, to, calls)) {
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

bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const MoveCalls& calls) {
    // Success here is the whole move in one atomic step.
    if (calls.renameWithoutReplacing(from.c_str(), to.c_str()) == 0) return true;
    int error = errno;
    if (error == EEXIST) return false;
    // These answers are taken to mean that the kernel or file system lacks the no-replace flag.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) return linkWithoutReplacing(from, to, calls);
    if (error == EXDEV) return copyWithoutReplacing(from, to, calls);
    fail(error, from, to);
}

}  // namespace tessavane
