/*
 * Checks how the download folder is chosen. xdgDownloadDir parses the text of a user-dirs file
 * against a given home folder. FileInbox::downloads reads that file from XDG_CONFIG_HOME, or else
 * from ~/.config, and falls back to Downloads under HOME. The tests change HOME and
 * XDG_CONFIG_HOME in the process environment and work in a fresh folder made by mkdtemp, which the
 * last line of each test removes.
 */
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
    // $HOME is expanded only as a whole word. A value that comes out as the home folder however it
    // is spelled, a commented line, a relative path, an open quote or a longer key all give
    // nullopt. Escaped quotes inside the value are unescaped, spaces around the line and the
    // equals sign are allowed, and non-ASCII names are kept.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n",
         fs::path("/home/u/Загрузки")},
        {"XDG_DOWNLOAD_DIR=\"/data/incoming\"", fs::path("/data/incoming")},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"", fs::path("/home/u/My \"Files\"")},
        // The home folder itself is never the inbox.
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/.\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/home/u/\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/home/u/x/..\"", std::nullopt},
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
    // mkdtemp writes the created folder's name over the XXXXXX in place, so pattern then names the
    // new folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);
    // No user-dirs.dirs exists yet under the configured folder, so the fallback applies.
    EXPECT_EQ(FileInbox::downloads(), home / "Downloads");

    fs::create_directories(home / "conf");
    std::ofstream(home / "conf" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    EXPECT_EQ(FileInbox::downloads(), home / "Fetched");

    ::unsetenv("XDG_CONFIG_HOME");  // then ~/.config is read
    // ~/.config holds no file yet, so the fallback returns even though conf still has one.
    EXPECT_EQ(FileInbox::downloads(), home / "Downloads");
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
    // An absolute value outside the home folder is taken as written.
    EXPECT_EQ(FileInbox::downloads(), fs::path("/srv/dl"));
    fs::remove_all(home);
}

// xdg-user-dirs writes "$HOME/" when ~/Downloads is missing: a file from the
// PC named .bash_profile then landed in the home folder and ran at the next login.
TEST(FileInboxDownloads, AFolderNamingHomeGivesDownloadsCreatedOnArrival) {
    std::string pattern = (fs::temp_directory_path() / "tessavane-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home / ".config");
    // The alias resolves to the home folder itself, which makes it the third spelling rejected
    // below.
    fs::create_directory_symlink(home, home / "alias");
    for (const std::string& named : std::vector<std::string>{"$HOME/", home.string(), (home / "alias").string()}) {
        SCOPED_TRACE(named);
        std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << named << "\"\n";
        EXPECT_EQ(FileInbox::downloads(), home / "Downloads");
    }

    const fs::path part = home / ".tessavane-1-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part";
    std::ofstream(part) << "echo owned";
    FileInbox inbox;
    // Downloads does not exist before this call, so place has to create it; the expected path
    // shows that the leading dot of the name is dropped.
    const fs::path placed = inbox.place(part, ".bash_profile");
    EXPECT_EQ(placed, home / "Downloads" / "bash_profile");
    EXPECT_TRUE(fs::is_regular_file(placed));
    // Neither the dotted nor the undotted name may appear directly in the home folder.
    EXPECT_FALSE(fs::exists(home / ".bash_profile"));
    EXPECT_FALSE(fs::exists(home / "bash_profile"));
    fs::remove_all(home);
}

}  // namespace
}  // namespace tessavane
