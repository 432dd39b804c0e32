#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bulk/bulk_types.h"
#include "dispatch/serial_queue.h"
#include "features/files/file_inbox_error.h"

namespace tessavane {

// Gives files that arrived from the PC their final, safe names in the
// Downloads folder, and sweeps part files left over from earlier runs.
class FileInbox {
public:
    using Exists = std::function<bool(const std::filesystem::path&)>;
    // The final path, or the error (FileInboxError, std::filesystem::filesystem_error).
    using Placed = std::variant<std::filesystem::path, std::exception_ptr>;

    // The XDG download folder (user-dirs.dirs under $XDG_CONFIG_HOME or
    // ~/.config), else ~/Downloads; never the home folder itself.
    static std::filesystem::path downloads();

    FileInbox();
    // An inbox in another folder, and how it tells a taken name; for tests.
    explicit FileInbox(std::filesystem::path folder, Exists exists);
    ~FileInbox();  // work not yet started is dropped
    FileInbox(const FileInbox&) = delete;
    FileInbox& operator=(const FileInbox&) = delete;

    // Moves the finished file to a safe name on the inbox's queue; on failure
    // the file is deleted. The completion runs on the main queue.
    void adopt(std::filesystem::path file, std::string name, std::function<void(Placed)> completion);
    // The same move, here and now: returns the final path or throws.
    std::filesystem::path place(const std::filesystem::path& file, std::string_view name) const;
    // place() as a function of its own, for the bulk channel to give a file its
    // final name before the PC hears that it arrived. It holds what it needs,
    // so it may outlive the inbox; it leaves a file it could not place where it is.
    BulkStorage::Place placer() const;
    // Deletes, on the queue, files in the folder whose names begin with prefix
    // and end with suffix and that were last changed more than olderThan seconds ago.
    void discardLeftovers(std::string prefix, std::string suffix, double olderThan);

    std::filesystem::path folder() const;
    SerialQueue& queue() { return *queue_; }

private:
    std::optional<std::filesystem::path> folder_;
    Exists exists_;
    std::unique_ptr<SerialQueue> queue_;  // last: stopped before the rest goes
};

}  // namespace tessavane
