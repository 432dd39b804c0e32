/*
 * Gives arriving files their final names in the download folder and sweeps old part files, both on
 * a low-priority serial queue. adopt() runs place() on that queue and hands the outcome back on
 * the main queue. place() and placer() share placeIn(), which looks for a free name and moves the
 * file there without replacing anything. The folder comes from the constructor in tests; otherwise
 * it is worked out from the XDG settings on each call. Sweeps and adopt() moves run one at a time,
 * in the order they were posted.
 */
#include "features/files/file_inbox.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "features/files/move_without_replacing.h"
#include "features/files/user_dirs.h"
#include "files/safe_file_name.h"

namespace tessavane {

namespace fs = std::filesystem;

namespace {
constexpr int kAttempts = 5;  // names lost to a file that appeared meanwhile

// Moving and sweeping files is background work: let the game and the voice go first.
std::unique_ptr<SerialQueue> makeQueue() {
    auto queue = std::make_unique<SerialQueue>("lab.quillor.tessavane.files");
    // This first task sets the queue thread's nice value to 10, which lowers its priority, and it
    // runs before any later task on the queue.
    queue->post([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); });
    return queue;
}
}  // namespace

fs::path FileInbox::downloads() {
    fs::path home = homeFolder();
    fs::path config = home / ".config";
    // XDG_CONFIG_HOME counts only when it is an absolute path; an empty or relative value leaves
    // ~/.config in place.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') config = xdg;
    std::ifstream file(config / "user-dirs.dirs");
    if (file) {
        std::stringstream text;
        text << file.rdbuf();
        if (auto named = xdgDownloadDir(text.str(), home)) return *named;
    }
    // Reached when the file is missing or names no usable folder, including one that is the home
    // folder itself.
    return home / "Downloads";
}

FileInbox::FileInbox() : exists_(SafeFileName::pathExists), queue_(makeQueue()) {}

FileInbox::FileInbox(fs::path folder, Exists exists)
    : folder_(std::move(folder)), exists_(std::move(exists)), queue_(makeQueue()) {}

FileInbox::~FileInbox() = default;

// Without a folder from the constructor, the download folder is worked out again on each call, so
// a changed user-dirs.dirs takes effect on the next move or sweep.
fs::path FileInbox::folder() const { return folder_ ? *folder_ : downloads(); }

namespace {

// The new name is on disk too, not just in the cache, before anyone hears of it.
void syncFolder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not synced; the move has already happened either way.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

fs::path placeIn(const fs::path& dir, const FileInbox::Exists& exists, const fs::path& file, std::string_view name) {
    // This may throw std::filesystem::filesystem_error, which adopt() passes to its completion
    // like any other failure.
    fs::create_directories(dir);
    // Each round picks a name that is free now. moveWithoutReplacing returns false only when that
    // name was taken meanwhile, so at most kAttempts such races are tried before giving up; any
    // other move error throws out of the loop.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::optional<fs::path> target = SafeFileName::destination(name, dir, exists);
        // A delivered file is kept under some name rather than lost to its own.
        if (!target) target = SafeFileName::destination(SafeFileName::fallback, dir, exists);
        if (!target) throw FileInboxError::noFreeName();
        if (moveWithoutReplacing(file, *target)) {
            syncFolder(dir);
            return *target;
        }
        // Another file took the name between the check and the move: look again.
    }
    throw FileInboxError::noFreeName();
}

}  // namespace

fs::path FileInbox::place(const fs::path& file, std::string_view name) const {
    return placeIn(folder(), exists_, file, name);
}

BulkStorage::Place FileInbox::placer() const {
    // Copies of the folder and of the taken-name test are captured instead of this, which is what
    // lets the function outlive the inbox.
    return [folder = folder_, exists = exists_](const fs::path& file, const std::string& name) {
        return placeIn(folder ? *folder : downloads(), exists, file, name);
    };
}

void FileInbox::adopt(fs::path file, std::string name, std::function<void(Placed)> completion) {
    // The task runs on the inbox queue, so adopted files are moved one after another in the order
    // they were given.
    queue_->post([this, file = std::move(file), name = std::move(name), completion = std::move(completion)] {
        Placed result;
        try {
            result = place(file, name);
        } catch (...) {
            // Every exception, not only FileInboxError, is handed to the completion as an
            // exception_ptr instead of escaping the queue task.
            result = std::current_exception();
            std::error_code ignored;
            fs::remove(file, ignored);  // a part file that cannot be kept must not stay behind
        }
        MainQueue::postToCurrent([completion, result = std::move(result)] { completion(result); });
    });
}

void FileInbox::discardLeftovers(std::string prefix, std::string suffix, double olderThan) {
    queue_->post([this, prefix = std::move(prefix), suffix = std::move(suffix), olderThan] {
        const fs::path dir = folder();
        std::error_code error;
        // A missing or unreadable folder ends the sweep quietly, as does an error while stepping
        // through it below.
        fs::directory_iterator entries(dir, error);
        if (error) return;
        // For example, an olderThan of 3600 keeps anything changed within the last hour.
        const auto cutoff = std::chrono::system_clock::now() -
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(olderThan));
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) return;
            const fs::path& path = entries->path();
            const std::string name = path.filename().string();
            // The size checks keep compare() inside the name; a name must both begin with prefix
            // and end with suffix to be considered.
            if (name.size() < prefix.size() || name.size() < suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // lstat dates a symbolic link by the link itself, not by what it points to.
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0) continue;  // no date: keep it
            const auto changed = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            if (changed < cutoff) {
                std::error_code ignored;
                // Removal errors are ignored, so one file that cannot go does not stop the sweep.
                fs::remove(path, ignored);
            }
        }
    });
}

}  // namespace tessavane
