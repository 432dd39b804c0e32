/*
 * Tests Config::save and Config::load on the real file system inside a temporary folder. save
 * creates missing folders, gives a new file mode 0600, keeps an existing file's mode and writes
 * through a symbolic link to the file it points to. Failures throw ConfigFileError naming the
 * path, leave the old file as it was and leave no extra entry in the folder. load rejects missing,
 * non-regular and oversized files, and undecodable content with ConfigDecodeError.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

using testing::TempFolder;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t modeOf(const std::filesystem::path& path) {
    // Masking with 07777 drops the file-type bits, keeping permissions plus the setuid, setgid and
    // sticky bits.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

Config sample() {
    Config c;
    c.target = "gamingpc:9000";
    c.psk = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    c.gamepad = true;
    return c;
}

TEST(ConfigSave, NewFileIsPrivateAndReadsBack) {
    TempFolder temp;
    auto path = temp / "a/b/tessavane/config.json";
    ::umask(022);
    sample().save(path);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(Config::load(path), sample());
    EXPECT_EQ(readFile(path), sample().encode());
    EXPECT_EQ(namesIn(path.parent_path()), std::vector<std::string>{"config.json"}) << "no temporary file left";
}

TEST(ConfigSave, ExistingFileKeepsItsPermissions) {
    TempFolder temp;
    auto path = temp / "config.json";
    writeFile(path, "{\"target\": \"old:1\"}", 0640);
    sample().save(path);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(Config::load(path), sample());
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigSave, SavingThroughALinkReplacesItsTarget) {
    TempFolder temp;
    auto real = temp / "real.json";
    auto link = temp / "config.json";
    writeFile(real, "{}", 0644);
    // Saving through the link has to keep the link and rewrite the file it points to, keeping that
    // file's 0644.
    std::filesystem::create_symlink(real, link);
    sample().save(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Config::load(real), sample());
    EXPECT_EQ(modeOf(real), 0644u);
}

TEST(ConfigSave, UnwritableFolderFailsAndKeepsTheOldFile) {
    TempFolder temp;
    auto folder = temp / "locked";
    std::filesystem::create_directory(folder);
    auto path = folder / "config.json";
    const std::string old = "{\"target\": \"old:1\"}";
    writeFile(path, old, 0666);
    // The folder is made read-only, and temp is set to 0755 so a child running as another user can
    // still reach it.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);

    // Permissions do not stop root, so the save runs as "nobody" then.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does the save and reports through its exit code; _exit ends it at once, with no
    // stack unwinding or exit handlers in the copied process.
    if (child == 0) {
        // The group is dropped before the user, since after setuid the process could no longer
        // change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
        try {
            sample().save(path);
            ::_exit(2);
        } catch (const ConfigFileError& e) {
            ::_exit(std::string(e.what()).find(path.string()) != std::string::npos ? 0 : 3);
        } catch (...) {
            ::_exit(5);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: saved anyway, 3: message lacks the path, 4: could not drop root";
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"config.json"});
}

TEST(ConfigSave, FailedRenameLeavesNoTrace) {
    TempFolder temp;
    auto path = temp / "config.json";
    std::filesystem::create_directory(path);  // a folder where the file should be
    writeFile(path / "inside", "keep", 0644);
    // The save fails because a folder holds the file's place; that folder and its content survive,
    // and no other entry is left beside it.
    EXPECT_THROW(sample().save(path), ConfigFileError);
    EXPECT_EQ(readFile(path / "inside"), "keep");
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigSave, FolderThatCannotBeMadeFails) {
    TempFolder temp;
    writeFile(temp / "file", "x", 0644);
    try {
        // The error names the first folder that could not be made, file/sub, not the file path.
        sample().save(temp / "file/sub/config.json");
        FAIL() << "saved";
    } catch (const ConfigFileError& e) {
        EXPECT_NE(std::string(e.what()).find((temp / "file/sub").string()), std::string::npos) << e.what();
    }
}

TEST(ConfigLoad, UnreadablePathsFailWithAReason) {
    TempFolder temp;
    EXPECT_THROW(Config::load(temp / "missing.json"), ConfigFileError);
    EXPECT_THROW(Config::load(temp.path()), ConfigFileError);
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(Config::load(temp / "fifo"), ConfigFileError);
    // 2 << 20 is 2097152 spaces before a valid object, so the file is refused for its size, not
    // its content.
    std::ofstream(temp / "huge.json") << std::string(2 << 20, ' ') << "{}";
    EXPECT_THROW(Config::load(temp / "huge.json"), ConfigFileError);
    std::ofstream(temp / "bad.json") << "{\"bitrate\": \"fast\"}";
    // Valid JSON with a wrong value type is reported as a ConfigDecodeError.
    EXPECT_THROW(Config::load(temp / "bad.json"), ConfigDecodeError);
}

}  // namespace
}  // namespace tessavane
