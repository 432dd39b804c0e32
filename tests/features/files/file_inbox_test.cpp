/*
 * Tests FileInbox, which moves a finished part file into a folder under a cleaned, unused name,
 * together with the move helpers it relies on and its sweep of stale part files. Some tests call
 * place() directly and expect it to return or throw; others go through adopt(), whose result, a
 * Placed holding either a path or an exception_ptr, comes back through a callback on the main
 * queue the fixture installs and runs. Each test gets its own temporary root with Downloads and
 * incoming folders. The Exists predicate given to each inbox is swapped to fake taken names and
 * lost races.
 */
#include "features/files/file_inbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "features/files/move_without_replacing.h"
#include "files/safe_file_name.h"
#include "support/prerequisite.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string readFile(const fs::path& path) {
    // A missing or unreadable file gives an empty string, because the stream iterator starts at
    // its end.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileInboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessavane-inbox-XXXXXX").string();
        // mkdtemp writes the created name into the string's own buffer through data().
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        downloads = root / "Downloads";
        incoming = root / "incoming";
        fs::create_directories(downloads);
        fs::create_directories(incoming);
        main = std::make_shared<IoMainQueue>();
        // A fresh queue is installed for every test, so adopt() has a main queue to report back
        // on.
        MainQueue::install(main);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path partFile(const std::string& content) {
        // Every call rewrites the same path; this works because each successful placement moves
        // the previous part file away.
        fs::path part = incoming / ".tessavane-7-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part";
        writeFile(part, content);
        return part;
    }

    // Runs the main queue until the adoption reports back (bounded).
    FileInbox::Placed adopt(FileInbox& inbox, const fs::path& file, const std::string& name) {
        std::optional<FileInbox::Placed> result;
        std::thread::id ranOn;
        inbox.adopt(file, name, [&](FileInbox::Placed placed) {
            result = std::move(placed);
            ranOn = std::this_thread::get_id();
        });
        // The work guard stops run_for from returning at once while the inbox is still working
        // elsewhere; up to 100 rounds of 50 ms give the adoption about five seconds.
        auto working = asio::make_work_guard(main->context());
        for (int i = 0; i < 100 && !result; ++i) {
            main->context().restart();
            main->context().run_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(result) << "no completion";
        // This thread is the one running the main queue, so a matching id shows the callback was
        // posted there and not run on the inbox's own thread.
        EXPECT_EQ(ranOn, std::this_thread::get_id()) << "completion off the main queue";
        // With no result, a Placed holding a null exception_ptr is returned, so the caller's
        // assertions fail instead of reading an empty optional.
        return result ? *result : FileInbox::Placed{std::exception_ptr{}};
    }

    fs::path root, downloads, incoming;
    std::shared_ptr<IoMainQueue> main;
};

TEST_F(FileInboxTest, PlacesUnderTheFirstFreeSafeName) {
    writeFile(downloads / "photo.png", "old");
    writeFile(downloads / "photo (2).png", "older");
    writeFile(downloads / "README", "readme");
    FileInbox inbox(downloads, SafeFileName::pathExists);

    struct Case {
        std::string name, expected;
    };
    // photo.png and photo (2).png are taken, so the first free one is photo (3).png; README has no
    // extension, so the number goes at the end; directory parts of either kind are dropped; "..."
    // leaves nothing usable, so the name becomes file.
    const Case cases[] = {
        {"photo.png", "photo (3).png"},
        {"README", "README (2)"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\notes.txt", "notes.txt"},
        {"...", "file"},
    };
    for (const auto& c : cases) {
        fs::path part = partFile("new " + c.name);
        fs::path placed = inbox.place(part, c.name);
        EXPECT_EQ(placed, downloads / c.expected);
        EXPECT_EQ(readFile(placed), "new " + c.name);
        // The part file is gone because it was moved, not copied.
        EXPECT_FALSE(fs::exists(part));
    }
    EXPECT_EQ(readFile(downloads / "photo.png"), "old");
    EXPECT_EQ(readFile(downloads / "photo (2).png"), "older");
}

TEST_F(FileInboxTest, ReceivedFilesAreKeptUnderSafeNamesAndSurviveTheSweep) {
    using namespace std::chrono;
    const std::string uuid = "0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B";
    std::string accents;
    // Two hundred combining accents after one "a" make a single very long character.
    for (int i = 0; i < 200; ++i) accents += "\u0301";
    const std::string oneLongCharacter = "a" + accents;
    struct Case {
        std::string name, expected;
    };
    // Both dotted long-character names come out as file, and the second gets "file (2)" because
    // the first is already there; names shaped like part files lose their leading dot, so the
    // sweep's prefix no longer matches them.
    const Case cases[] = {
        {"." + oneLongCharacter, "file"},
        {"." + oneLongCharacter + ".", "file (2)"},
        {".tessavane-5-" + uuid + ".part", "tessavane-5-" + uuid + ".part"},
        {".TESSAVANE-5-" + uuid + ".PART", "TESSAVANE-5-" + uuid + ".PART"},
        {"../.tessavane-6-" + uuid + ".part", "tessavane-6-" + uuid + ".part"},
    };
    FileInbox inbox(downloads, SafeFileName::pathExists);
    std::vector<fs::path> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        fs::path part = partFile("body of " + c.expected);
        FileInbox::Placed result = adopt(inbox, part, c.name);
        ASSERT_TRUE(std::holds_alternative<fs::path>(result)) << "the file was not kept";
        fs::path placed = std::get<fs::path>(result);
        EXPECT_EQ(placed, downloads / c.expected);
        EXPECT_EQ(readFile(placed), "body of " + c.expected);
        kept.push_back(placed);
        // Two hours is older than the 3600 s limit below, so only their names keep these files
        // from being swept.
        fs::last_write_time(placed, fs::file_time_type::clock::now() - hours(2));
    }
    inbox.discardLeftovers(std::string(SafeFileName::partFilePrefix), std::string(SafeFileName::partFileSuffix), 3600);
    // Running an empty task synchronously waits for the work queued before it, here the sweep,
    // before the checks run.
    inbox.queue().sync([] {});
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path << " was swept as a leftover";
}

TEST_F(FileInboxTest, ANameWithoutAFreeCopyFallsBackToFile) {
    // Every name starting with photo counts as taken, so each numbered candidate is refused and
    // the placement falls back to file.
    FileInbox inbox(downloads, [](const fs::path& p) {
        return p.filename().string().starts_with("photo") || SafeFileName::pathExists(p);
    });
    fs::path placed = inbox.place(partFile("mine"), "photo.png");
    EXPECT_EQ(placed, downloads / "file");
    EXPECT_EQ(readFile(placed), "mine");
}

TEST_F(FileInboxTest, CreatesTheFolderWhenMissing) {
    FileInbox inbox(downloads / "deeper" / "still", SafeFileName::pathExists);
    fs::path placed = inbox.place(partFile("x"), "a.txt");
    EXPECT_EQ(placed, downloads / "deeper" / "still" / "a.txt");
    EXPECT_EQ(readFile(placed), "x");
}

TEST_F(FileInboxTest, AFileThatAppearsBeforeTheMoveIsNeverReplaced) {
    // The check says photo.png is free, then another program saves one there.
    int raced = 0;
    // When the real check finds a name free, the predicate first writes someone else's file there,
    // so the move meets a taken name; it does this twice, for photo.png and photo (2).png, and the
    // third try, photo (3).png, succeeds.
    FileInbox inbox(downloads, [&](const fs::path& p) {
        bool there = SafeFileName::pathExists(p);
        if (!there && raced < 2) {
            writeFile(p, "theirs " + p.filename().string());
            ++raced;
        }
        return there;
    });
    fs::path placed = inbox.place(partFile("mine"), "photo.png");
    EXPECT_EQ(raced, 2);
    EXPECT_EQ(placed, downloads / "photo (3).png");
    EXPECT_EQ(readFile(placed), "mine");
    EXPECT_EQ(readFile(downloads / "photo.png"), "theirs photo.png");
    EXPECT_EQ(readFile(downloads / "photo (2).png"), "theirs photo (2).png");
}

TEST_F(FileInboxTest, FiveLostRacesEndInNoFreeName) {
    writeFile(downloads / "photo.png", "theirs");
    int asked = 0;
    // Reporting every name free while photo.png exists makes each move attempt fail, as if the
    // race were lost every time.
    FileInbox inbox(downloads, [&](const fs::path&) {
        ++asked;
        return false;  // always wrong: the name is taken every time
    });
    fs::path part = partFile("mine");
    try {
        inbox.place(part, "photo.png");
        FAIL() << "placed over an existing file";
    } catch (const FileInboxError& error) {
        EXPECT_EQ(error.code(), FileInboxError::Code::noFreeName);
        EXPECT_EQ(std::string(error.what()), L::t("files.error.noRoom"));
    }
    // Five lost attempts, one check each, end the search with noFreeName.
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(readFile(downloads / "photo.png"), "theirs");
    EXPECT_TRUE(fs::exists(part));  // place() leaves clean-up to adopt()
}

TEST_F(FileInboxTest, AdoptReportsThePlaceOnTheMainQueue) {
    FileInbox inbox(downloads, SafeFileName::pathExists);
    fs::path part = partFile("data");
    FileInbox::Placed result = adopt(inbox, part, "game.sav");
    ASSERT_TRUE(std::holds_alternative<fs::path>(result));
    EXPECT_EQ(std::get<fs::path>(result), downloads / "game.sav");
    EXPECT_EQ(readFile(downloads / "game.sav"), "data");
}

TEST_F(FileInboxTest, AdoptDeletesThePartFileOnAnyFailure) {
    writeFile(downloads / "photo.png", "theirs");
    // A plain file named not-a-folder makes it impossible to create any folder beneath it, which
    // yields a filesystem_error.
    writeFile(root / "not-a-folder", "");
    struct Case {
        const char* what;
        fs::path folder;
        FileInbox::Exists exists;
        bool noFreeName;
    };
    // Running out of names gives a FileInboxError, whether races were lost or every name was
    // taken; the folder case gives a filesystem error.
    const Case cases[] = {
        {"lost races", downloads, [](const fs::path&) { return false; }, true},
        {"no free name", downloads, [](const fs::path&) { return true; }, true},
        {"folder cannot be made", root / "not-a-folder" / "Downloads", SafeFileName::pathExists, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileInbox inbox(c.folder, c.exists);
        fs::path part = partFile("mine");
        FileInbox::Placed result = adopt(inbox, part, "photo.png");
        ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(result));
        auto error = std::get<std::exception_ptr>(result);
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const FileInboxError&) {
            EXPECT_TRUE(c.noFreeName);
        } catch (const fs::filesystem_error& e) {
            EXPECT_FALSE(c.noFreeName) << e.what();
        }
        // Whatever the failure, the part file is deleted and the existing photo.png keeps its
        // content.
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(readFile(downloads / "photo.png"), "theirs");
    }
}

TEST_F(FileInboxTest, MovesNeverReplaceAndTheFallbackBehavesTheSame) {
    using Move = bool (*)(const fs::path&, const fs::path&);
    // All three helpers share one contract: refuse a taken target and leave both files, move to a
    // free target and remove the source, and throw on a missing source without leaving a file
    // behind.
    for (Move move : {Move(moveWithoutReplacing), Move(linkWithoutReplacing), Move(copyWithoutReplacing)}) {
        fs::path part = partFile("mine");
        writeFile(downloads / "taken", "theirs");
        EXPECT_FALSE(move(part, downloads / "taken"));
        EXPECT_EQ(readFile(downloads / "taken"), "theirs");
        EXPECT_EQ(readFile(part), "mine");

        EXPECT_TRUE(move(part, downloads / "free"));
        EXPECT_EQ(readFile(downloads / "free"), "mine");
        EXPECT_FALSE(fs::exists(part));
        fs::remove(downloads / "free");

        EXPECT_THROW(move(incoming / "missing", downloads / "free"), fs::filesystem_error);
        // Only taken may remain; a second entry would be a partial copy left by the failed move.
        EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1)
            << "a copy was left behind";
        fs::remove(downloads / "taken");
    }
}

// A writable folder on another file system than `here`: one of the usual
// memory file systems, else (as root) a tmpfs mounted for the test.
class OtherFileSystem {
public:
    // Looks for a writable folder on a different device (st_dev) from here; failing that, and only
    // as root, mounts a 1 MiB tmpfs under here. If neither works, folder_ stays empty.
    explicit OtherFileSystem(const fs::path& here) {
        struct stat mine;
        if (::stat(here.c_str(), &mine) != 0) return;
        for (const char* candidate : {"/dev/shm", "/run/shm", "/run/user", "/run", "/tmp", "/var/tmp"}) {
            struct stat there;
            // A candidate is skipped if it cannot be examined, lies on the same device, or is not
            // writable.
            if (::stat(candidate, &there) != 0 || there.st_dev == mine.st_dev || ::access(candidate, W_OK) != 0) continue;
            std::string pattern = std::string(candidate) + "/tessavane-inbox-XXXXXX";
            if (::mkdtemp(pattern.data())) {
                folder_ = pattern;
                return;
            }
        }
        std::string pattern = (here / "mounted-XXXXXX").string();
        if (::geteuid() != 0 || !::mkdtemp(pattern.data())) return;
        if (::mount("tessavane", pattern.c_str(), "tmpfs", 0, "size=1m") != 0) return;
        folder_ = pattern;
        mounted_ = true;
    }
    // A mounted tmpfs is unmounted, which discards its contents; otherwise the contents are
    // deleted. Either way the folder itself is removed after that.
    ~OtherFileSystem() {
        if (!folder_) return;
        std::error_code ignored;
        if (mounted_) {
            ::umount(folder_->c_str());
        } else {
            fs::remove_all(*folder_, ignored);
        }
        fs::remove(*folder_, ignored);
    }
    const std::optional<fs::path>& folder() const { return folder_; }

private:
    std::optional<fs::path> folder_;
    bool mounted_ = false;
};

TEST_F(FileInboxTest, PlacesAFileFromAnotherFileSystem) {
    OtherFileSystem other(root);
    if (!other.folder()) MISSING_PREREQUISITE("no second file system to write to (/dev/shm, or root to mount a tmpfs)");
    const fs::path elsewhere = *other.folder() / ".tessavane-9-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part";
    writeFile(elsewhere, "far");
    writeFile(downloads / "clip.mp4", "theirs");

    FileInbox inbox(downloads, SafeFileName::pathExists);
    // Refusing a taken name holds across file systems too.
    EXPECT_FALSE(moveWithoutReplacing(elsewhere, downloads / "clip.mp4"));
    // clip.mp4 is taken, so the file lands as clip (2).mp4, although it must cross devices, which
    // a plain rename cannot do.
    EXPECT_EQ(inbox.place(elsewhere, "clip.mp4"), downloads / "clip (2).mp4");
    EXPECT_EQ(readFile(downloads / "clip (2).mp4"), "far");
    EXPECT_EQ(readFile(downloads / "clip.mp4"), "theirs");
    EXPECT_FALSE(fs::exists(elsewhere));
    // Exactly the two clips: nothing was left behind by moving between file systems.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2);
}

TEST_F(FileInboxTest, DiscardLeftoversSweepsOnlyOldPartFiles) {
    using namespace std::chrono;
    auto aged = [&](const std::string& name, minutes age) {
        writeFile(downloads / name, "x");
        fs::last_write_time(downloads / name, fs::file_time_type::clock::now() - age);
    };
    aged(".tessavane-1-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part", minutes(61));
    aged(".tessavane-2-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part", minutes(30));
    aged("x.part", hours(5));
    aged(".tessavane-3-notes.txt", hours(5));
    aged("photo.png", hours(5));

    FileInbox inbox(downloads, SafeFileName::pathExists);
    // Only names with both the prefix and the suffix and older than 3600 s go: the 61-minute part
    // file is swept; the 30-minute one is too young; x.part lacks the prefix;
    // .tessavane-3-notes.txt lacks the suffix; photo.png has neither.
    inbox.discardLeftovers(".tessavane-", ".part", 3600);
    inbox.queue().sync([] {});

    EXPECT_FALSE(fs::exists(downloads / ".tessavane-1-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part"));
    EXPECT_TRUE(fs::exists(downloads / ".tessavane-2-0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B.part"));
    EXPECT_TRUE(fs::exists(downloads / "x.part"));
    EXPECT_TRUE(fs::exists(downloads / ".tessavane-3-notes.txt"));
    EXPECT_TRUE(fs::exists(downloads / "photo.png"));

    // A folder that cannot be listed is left alone without complaint: not made, and nothing thrown.
    FileInbox nowhere(root / "missing", SafeFileName::pathExists);
    EXPECT_NO_THROW({
        nowhere.discardLeftovers(".tessavane-", ".part", 3600);
        nowhere.queue().sync([] {});
    });
    // The sweep only lists the folder and does not create it.
    EXPECT_FALSE(fs::exists(root / "missing"));
}

}  // namespace
}  // namespace tessavane
