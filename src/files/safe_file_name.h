#pragma once

// Turns a file name that came from the other machine into a safe, unused name
// inside a given folder. Pure functions: nothing here touches the disk except
// through the predicates the caller passes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessavane::SafeFileName {

inline constexpr std::string_view fallback = "file";
inline constexpr std::ptrdiff_t maxNameBytes = 255;
inline constexpr int maxCopies = 10000;
// The shape of the hidden part files that arriving files are written to, and that
// the sweep of leftovers deletes.
inline constexpr std::string_view partFilePrefix = ".tessavane-";
inline constexpr std::string_view partFileSuffix = ".part";

// The last path component (after "/" and "\"), without control characters,
// ":" and DEL, trimmed of white space and of leading dots (no name makes a
// hidden file, nor one shaped like a part file); `fallback` when nothing
// remains, before or after it is cut to maxNameBytes bytes. Ill-formed UTF-8
// becomes U+FFFD.
std::string sanitised(std::string_view name);

// Whether the sweep of leftovers would take a file of this name for a part file
// (letter case aside).
bool looksLikePartFile(std::string_view name);

// s with whole characters (extended grapheme clusters) dropped from its end
// until it is at most toBytes bytes long; possibly empty.
std::string clipped(std::string_view s, std::ptrdiff_t toBytes);

// name cut to at most toBytes bytes, keeping its extension when possible.
std::string shortened(std::string_view name, std::ptrdiff_t toBytes);

// name, or the first of "base (2).ext", "base (3).ext", ... that isTaken
// refuses, each at most toBytes bytes; nothing when all up to maxCopies are taken.
std::optional<std::string> firstFree(std::string_view name, std::ptrdiff_t toBytes,
                                     const std::function<bool(const std::string&)>& isTaken);

// Whether something (a file, a folder, a dangling link) has this path.
bool pathExists(const std::filesystem::path& path);

// The full path under which a file sent as name may be saved in dir, or nothing
// when no free name is left or the name would lead out of dir.
std::optional<std::filesystem::path> destination(
    std::string_view name, const std::filesystem::path& dir,
    const std::function<bool(const std::filesystem::path&)>& exists = pathExists);

}  // namespace tessavane::SafeFileName
