#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/config/config.h"
#include "text/l.h"

namespace tessavane {

namespace {

// The file holds the pairing key, so a new one is for its owner only.
constexpr mode_t kNewFileMode = 0600;

[[noreturn]] void failWrite(const std::filesystem::path& path, int error) {
    throw ConfigFileError(L::t("config.save.write", path.string(), std::strerror(error)));
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void Config::save(const std::filesystem::path& to) const {
    // Saving through a symbolic link replaces the file it points to, not the link.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::is_symlink(to, ec) ? std::filesystem::weakly_canonical(to, ec) : to;
    if (ec || path.empty()) path = to;

    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(folder, ec);
    if (ec) throw ConfigFileError(L::t("config.save.folder", folder.string(), ec.message()));

    const std::string bytes = encode();

    mode_t mode = kNewFileMode;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    // Write beside the file and rename over it: a crash or a full disk leaves
    // either the old file or the new one, never half of one.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) failWrite(path, errno);
    int error = 0;
    errno = 0;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) error = errno ? errno : EIO;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        failWrite(path, error);
    }
    // Makes the rename itself durable; the file is already complete either way.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace tessavane
