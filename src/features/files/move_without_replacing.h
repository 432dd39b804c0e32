#pragma once

#include <filesystem>

namespace tessavane {

// Moves a file to a new name unless something already has that name, in one
// step, so a file that appears there meanwhile is never replaced. Returns false
// when the name is taken; throws std::filesystem::filesystem_error otherwise.
// Uses renameat2(RENAME_NOREPLACE), else link-and-unlink where the file system
// lacks that flag; across file systems, a copy moved into place the same way.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The fallback on its own: hard-link to the new name (which fails when it is
// taken), then remove the old name.
bool linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies to a hidden name beside the target, moves that into place without
// replacing, then removes the original (or the copy, when the name is taken).
bool copyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tessavane
