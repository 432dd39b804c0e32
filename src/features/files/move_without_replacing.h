#pragma once

#include <filesystem>

namespace tessavane {

// The two system calls a move may find missing on a file system (some FUSE
// mounts have neither); tests put in ones that fail the way those do.
struct MoveCalls {
    int (*renameWithoutReplacing)(const char* from, const char* to);  // -1 with errno, as renameat2
    int (*link)(const char* from, const char* to);                    // -1 with errno, as link
};
const MoveCalls& systemMoveCalls();

// Moves a file to a new name unless something already has that name, in one
// step, so a file that appears there meanwhile is never replaced. Returns false
// when the name is taken; throws std::filesystem::filesystem_error otherwise.
// Uses renameat2(RENAME_NOREPLACE), else link-and-unlink where the file system
// lacks that flag, else a copy into a file created under the new name (which
// fails when the name is taken); across file systems, a copy moved into place
// the same way.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const MoveCalls& calls);

// The fallback on its own: hard-link to the new name (which fails when it is
// taken), then remove the old name; where there are no hard links, the copy below.
bool linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
bool linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const MoveCalls& calls);

// Creates the new name exclusively, copies the data into it and syncs it, then
// removes the old name. A failure half-way removes the new name again.
bool copyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies to a hidden name beside the target, moves that into place without
// replacing, then removes the original (or the copy, when the name is taken).
bool copyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
bool copyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const MoveCalls& calls);

}  // namespace tessavane
