// Some file systems (FUSE mounts among them) have neither renameat2's
// no-replace flag nor hard links: a received file is then copied into a file
// created under its new name, never deleted and never put over another file.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "features/files/move_without_replacing.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <int error>
int failsWith(const char*, const char*) {
    errno = error;
    return -1;
}

TEST(MoveWithoutReplacing, WithoutTheRenameFlagOrHardLinksTheFileIsCopiedIntoANewName) {
    testing::TempFolder dir;
    const fs::path part = dir / ".tessavane-3-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part";
    const std::string body(3 << 20, 'm');
    writeFile(part, body);
    writeFile(dir / "taken", "theirs");

    for (const MoveCalls& calls : {MoveCalls{failsWith<EINVAL>, failsWith<EPERM>},
                                   MoveCalls{failsWith<ENOSYS>, failsWith<EOPNOTSUPP>}}) {
        EXPECT_FALSE(moveWithoutReplacing(part, dir / "taken", calls));
        EXPECT_EQ(readFile(dir / "taken"), "theirs");
        EXPECT_EQ(readFile(part), body) << "the file was lost";

        ASSERT_TRUE(moveWithoutReplacing(part, dir / "replay.dem", calls));
        EXPECT_EQ(readFile(dir / "replay.dem"), body);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(dir.entries(), 2u) << "a copy was left behind";
        fs::rename(dir / "replay.dem", part);
    }

    // A link refused for another reason is an error, and the file stays where it was.
    EXPECT_THROW(moveWithoutReplacing(part, dir / "x", MoveCalls{failsWith<EINVAL>, failsWith<EACCES>}),
                 fs::filesystem_error);
    EXPECT_EQ(readFile(part), body);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
}  // namespace tessavane
