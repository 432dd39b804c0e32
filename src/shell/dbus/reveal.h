#pragma once

#include <filesystem>

namespace tessavane {

// Shows the file in the desktop's file manager (org.freedesktop.FileManager1),
// else opens its folder with xdg-open. Best effort; never blocks for long.
void revealInFileManager(const std::filesystem::path& file);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string fileUri(const std::filesystem::path& file);

}  // namespace tessavane
