#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tessavane {

// Identifies one state of a file: a file replaced, grown, cut or rewritten
// gets another stamp.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// The file's stamp now; nothing when it cannot be looked at.
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

// A file that may be offered, as it was when checked.
struct SendableFile {
    std::filesystem::path path;
    FileStamp stamp;
};

// Whether the file can be sent: a readable regular file of at most `limit`
// bytes, else the text that tells the player why not (folder, pipe or device,
// too large, unreadable). Never blocks on a pipe or a device node.
std::variant<SendableFile, std::string> checkSendable(const std::filesystem::path& file, std::uint64_t limit);

}  // namespace tessavane
