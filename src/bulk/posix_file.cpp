/*
 * Wraps open, pread and pwrite. Each retries on EINTR and loops over partial transfers. Read and
 * write failures become std::system_error carrying errno.
 */
#include "bulk/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessavane::PosixFile {

namespace {

// The generic category, so a code compares equal to std::errc values.
[[noreturn]] void fail(int code) { throw std::system_error(code, std::generic_category()); }

}  // namespace

int open(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        // O_CLOEXEC is added to whatever flags the caller passes.
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::size_t read(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        // The offset advances by done, so a partial read resumes exactly where it stopped.
        ssize_t n = ::pread(fd, buffer + done, count - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        // End of file: the caller gets fewer than count bytes.
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

void write(int fd, ByteView bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        // Without this, a pwrite returning 0 would loop forever; it is reported as a full device.
        if (n == 0) fail(ENOSPC);
        done += std::size_t(n);
    }
}

}  // namespace tessavane::PosixFile
