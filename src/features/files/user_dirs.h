#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessavane {

// The download folder named by XDG_DOWNLOAD_DIR in the text of a user-dirs.dirs
// file ("$HOME/..." or an absolute path in double quotes); nothing when it names
// none, or names the home folder itself.
std::optional<std::filesystem::path> xdgDownloadDir(std::string_view userDirs, const std::filesystem::path& home);

// Whether folder is home, written another way or reached through a link.
bool isHomeFolderItself(const std::filesystem::path& folder, const std::filesystem::path& home);

// $HOME, else the home folder of the account.
std::filesystem::path homeFolder();

}  // namespace tessavane
