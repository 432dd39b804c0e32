/*
 * Decides whether a path may be offered as a file and records a stamp of the state it was in.
 * checkSendable first looks at the path with stat, then opens it without blocking and looks again
 * at the open descriptor. That second look, together with a one-byte read, is what decides the
 * result. Every problem comes back as a player-facing text rather than an error code.
 */
#include "features/files/feature/file_send_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/l.h"

namespace tessavane {
namespace {

FileStamp stampFrom(const struct stat& st) {
    // Modification time is folded into nanoseconds: 2 s and 5 ns become 2000000005.
    return FileStamp{st.st_dev, st.st_ino, std::uint64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string unreadable(const std::string& name, int error) {
    return L::t("files.error.unreadable", name, std::strerror(error));
}

// What the file's kind alone rules out.
std::optional<std::string> kindProblem(const struct stat& st, const std::string& name, std::uint64_t limit) {
    // A folder is tested before the general non-regular case so that it gets its own text. Size is
    // tested only once the file is known to be regular.
    if (S_ISDIR(st.st_mode)) return L::t("files.error.folder");
    if (!S_ISREG(st.st_mode)) return L::t("files.error.notRegular", name);
    if (std::uint64_t(st.st_size) > limit) return L::t("files.error.tooLarge", L::sizeLimit(limit));
    return std::nullopt;
}

}  // namespace

std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return stampFrom(st);
}

std::variant<SendableFile, std::string> checkSendable(const std::filesystem::path& file, std::uint64_t limit) {
    const std::string name = file.filename().string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return unreadable(name, errno);
    if (auto problem = kindProblem(st, name, limit)) return *problem;
    // Non-blocking, so a file swapped for a pipe since the look above cannot
    // hold the open; the look at the open file settles what was opened.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return unreadable(name, errno);
    struct stat opened {};
    const bool looked = ::fstat(fd, &opened) == 0;
    // errno is saved straight after fstat, because pread and close may overwrite it; it is only
    // used when fstat failed.
    const int lookError = errno;
    char probe = 0;
    // One byte at offset 0 shows that reading works; an empty file reads 0 bytes and still passes.
    // The read is skipped unless the opened file is regular.
    const ssize_t got = looked && S_ISREG(opened.st_mode) ? ::pread(fd, &probe, 1, 0) : 0;
    const int readError = errno;
    ::close(fd);
    if (!looked) return unreadable(name, lookError);
    // The kind and size are judged again on what was actually opened, since the path may now name
    // another file than the one first looked at.
    if (auto problem = kindProblem(opened, name, limit)) return *problem;
    if (got < 0) return unreadable(name, readError);
    return SendableFile{file, stampFrom(opened)};
}

}  // namespace tessavane
