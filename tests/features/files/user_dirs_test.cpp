#include "features/files/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "features/files/file_inbox.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

TEST(FileInboxDownloads, ReadsTheXdgDownloadFolder) {
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n",
         fs::path("/home/u/Загрузки")},
        {"XDG_DOWNLOAD_DIR=\"/data/incoming\"", fs::path("/data/incoming")},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"", fs::path("/home/u/My \"Files\"")},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", fs::path("/home/u")},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/Old\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"relative/path\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", std::nullopt},
        {"XDG_DOWNLOAD_DIR_OLD=\"/x\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xdgDownloadDir(c.text, "/home/u"), c.expected) << c.text;
}

TEST(FileInboxDownloads, FallsBackToDownloadsInTheHomeFolder) {
    std::string pattern = (fs::temp_directory_path() / "tessavane-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);
    EXPECT_EQ(FileInbox::downloads(), home / "Downloads");

    fs::create_directories(home / "conf");
    std::ofstream(home / "conf" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    EXPECT_EQ(FileInbox::downloads(), home / "Fetched");

    ::unsetenv("XDG_CONFIG_HOME");  // then ~/.config is read
    EXPECT_EQ(FileInbox::downloads(), home / "Downloads");
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
    EXPECT_EQ(FileInbox::downloads(), fs::path("/srv/dl"));
    fs::remove_all(home);
}

}  // namespace
}  // namespace tessavane
