/*
 * Tests the storage pieces below the bulk channel. PosixFile reads and writes at an offset and
 * reports errno as std::system_error. The bodies, in memory or read from a file, hand out an
 * object as 1024-byte chunks. The stores take chunks at byte offsets in any order and give the
 * SHA-256 of what they hold. FileStore also buffers chunks before writing them, and gives its part
 * file a hidden name that is removed unless take() keeps it. The last tests check the part-file
 * name rules and that the error texts come from the L tables.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <system_error>

#include "bulk/bulk_body.h"
#include "bulk/bulk_store.h"
#include "bulk/posix_file.h"
#include "crypto/crypto.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

Bytes randomBytes(std::size_t n, unsigned seed) {
    // Seeded, so each test gets the same bytes on every run.
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = std::uint8_t(gen());
    return out;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

Bytes chunkOf(const Bytes& object, std::uint32_t index) {
    std::size_t from = std::size_t(index) * 1024;
    // The last chunk is whatever is left. For 1025 bytes, chunk 1 holds only byte 1024.
    return Bytes(object.begin() + from, object.begin() + std::min(object.size(), from + 1024));
}

// Returns the errno carried by a std::system_error, or 0 if f does not throw. Any other exception
// still propagates to the test.
int errorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), std::generic_category());
        return e.code().value();
    }
    return 0;
}

TEST(BulkPosixFile, ReadStopsAtEndAndErrorsCarryErrno) {
    TempFolder dir;
    Bytes content = randomBytes(3000, 1);
    writeFile(dir.path() / "f", content);
    int fd = ::open((dir.path() / "f").c_str(), O_RDONLY);
    Bytes buffer(5000);
    // Reading 5000 bytes at offset 1000 of a 3000-byte file returns the 2000 bytes that exist. A
    // read that starts past the end returns 0.
    EXPECT_EQ(PosixFile::read(fd, buffer.data(), 5000, 1000), 2000u);
    EXPECT_TRUE(std::equal(content.begin() + 1000, content.end(), buffer.begin()));
    EXPECT_EQ(PosixFile::read(fd, buffer.data(), 10, 4000), 0u);
    ::close(fd);

    EXPECT_EQ(errorCode([&] { PosixFile::read(-1, buffer.data(), 10, 0); }), EBADF);
    EXPECT_EQ(errorCode([&] { PosixFile::write(-1, content, 0); }), EBADF);
}

TEST(BulkPosixFile, FullDeviceIsErrorTwentyEight) {
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    // /dev/full fails every write with ENOSPC, errno 28.
    EXPECT_EQ(errorCode([&] { PosixFile::write(fd, Bytes(100, 1), 0); }), 28);
    ::close(fd);
}

TEST(BulkMemoryBody, ChunksAtTheEdges) {
    // These sizes sit just below, at and just above a chunk boundary, and the index equal to the
    // chunk count must give nothing.
    for (std::size_t size : {1, 1024, 1025}) {
        Bytes object = randomBytes(size, unsigned(size));
        MemoryBody body(object);
        for (std::uint32_t i = 0; i < bulkChunkCount(size); ++i) {
            auto chunk = body.chunk(i);
            ASSERT_TRUE(chunk);
            EXPECT_EQ(Bytes(chunk->begin(), chunk->end()), chunkOf(object, i)) << size << " #" << i;
        }
        EXPECT_FALSE(body.chunk(bulkChunkCount(size)));
    }
    EXPECT_EQ(MemoryBody(Bytes(1025)).chunk(1)->size(), 1u);
}

TEST(BulkFileBody, ChunksThroughTheWindowForwardAndBack) {
    TempFolder dir;
    Bytes object = randomBytes(300 * 1024 + 5, 2);
    writeFile(dir.path() / "big", object);
    FileBody body(dir.path() / "big");
    EXPECT_EQ(body.size(), object.size());
    // Crosses from chunk 255 to chunk 256 and then jumps back to 3, so the window has to move both
    // ways.
    for (std::uint32_t i : {0u, 1u, 255u, 256u, 300u, 3u, 299u}) {
        auto chunk = body.chunk(i);
        ASSERT_TRUE(chunk) << i;
        EXPECT_EQ(Bytes(chunk->begin(), chunk->end()), chunkOf(object, i)) << i;
    }
    // The last of the 301 chunks holds the 5 bytes left over after 300 full chunks.
    EXPECT_EQ(body.chunk(300)->size(), 5u);
    EXPECT_FALSE(body.chunk(301));
    EXPECT_EQ(body.digest(), crypto::sha256(object));
    // Chunks still read correctly after digest() has gone through the whole file.
    EXPECT_EQ(Bytes(body.chunk(7)->begin(), body.chunk(7)->end()), chunkOf(object, 7));
}

TEST(BulkFileBody, ShrunkOrMissingFile) {
    TempFolder dir;
    writeFile(dir.path() / "f", randomBytes(5000, 3));
    FileBody body(dir.path() / "f");
    // Truncated after the body was opened: the body reads what is there now, not its size at
    // opening.
    fs::resize_file(dir.path() / "f", 0);
    EXPECT_FALSE(body.chunk(0));
    EXPECT_EQ(body.digest(), crypto::sha256({}));  // reading stops at the end of the file

    EXPECT_EQ(errorCode([&] { FileBody missing(dir.path() / "nothing"); }), ENOENT);
}

TEST(BulkMemoryStore, WritesDigestAndTake) {
    Bytes object = randomBytes(2500, 4);
    MemoryStore store(object.size());
    // Writes the chunks out of order at their byte offsets, and the digest still equals that of
    // the whole object.
    for (std::uint32_t i : {2u, 0u, 1u}) store.write(chunkOf(object, i), i * 1024);
    EXPECT_EQ(store.digest(), crypto::sha256(object));
    BulkPayload payload = store.take();
    ASSERT_FALSE(payload.isFile());
    EXPECT_EQ(payload.data(), object);
}

TEST(BulkFileStore, PartFileIsHiddenAndNamed) {
    TempFolder dir;
    fs::path nested = dir.path() / "a" / "b";
    // The constructor creates the missing folders a and b. 4242 appears in the part file name.
    FileStore store(nested, 4242, 10'000);
    EXPECT_EQ(store.url().parent_path(), nested);
    std::string name = store.url().filename().string();
    EXPECT_TRUE(isBulkPartFileName(name)) << name;
    EXPECT_TRUE(name.starts_with(".tessavane-4242-")) << name;
}

// Sizing the part file up front makes vfat and exFAT write zeros over all of
// it before the offer is answered: for 4 GiB, acks and pongs stall meanwhile.
// The file grows as chunks come, in any order.
TEST(BulkFileStore, ThePartFileIsNotSizedUpFront) {
    TempFolder dir;
    // Even with a size just under 4 GiB, the part file starts empty.
    FileStore huge(dir.path(), 1, 4'294'967'295u);
    EXPECT_EQ(fs::file_size(huge.url()), 0u);

    Bytes object = randomBytes(3 * 1024 + 100, 8);
    FileStore store(dir.path(), 2, object.size());
    for (std::uint32_t i : {3u, 1u, 0u, 2u}) store.write(chunkOf(object, i), i * 1024);
    EXPECT_EQ(store.digest(), crypto::sha256(object));
    EXPECT_EQ(readFile(store.take().url()), object);
}

TEST(BulkFileStore, GathersChunksAndFlushesOnGapOrFullBuffer) {
    TempFolder dir;
    Bytes object = randomBytes(300 * 1024, 5);
    FileStore store(dir.path(), 1, object.size());
    for (std::uint32_t i = 0; i < 3; ++i) store.write(chunkOf(object, i), i * 1024);
    // Three contiguous chunks stay in the buffer, so nothing has reached the file yet.
    EXPECT_EQ(store.fileWrites(), 0u);
    EXPECT_TRUE(readFile(store.url()).empty());

    store.write(chunkOf(object, 5), 5 * 1024);  // a gap flushes 0 to 2 first
    EXPECT_EQ(store.fileWrites(), 1u);
    Bytes onDisk = readFile(store.url());
    EXPECT_TRUE(std::equal(object.begin(), object.begin() + 3072, onDisk.begin()));

    FileStore second(dir.path(), 2, object.size());
    // Filling 256 chunks, 256 KiB, causes exactly one write. The 44 chunks left have reached the
    // file by the time digest() returns, making two writes in all.
    for (std::uint32_t i = 0; i < 256; ++i) second.write(chunkOf(object, i), i * 1024);
    EXPECT_EQ(second.fileWrites(), 1u);
    for (std::uint32_t i = 256; i < 300; ++i) second.write(chunkOf(object, i), i * 1024);
    EXPECT_EQ(second.digest(), crypto::sha256(object));
    EXPECT_EQ(second.fileWrites(), 2u);
}

TEST(BulkFileStore, RestartForgetsPendingBytes) {
    TempFolder dir;
    Bytes object = randomBytes(4096, 6);
    FileStore store(dir.path(), 3, object.size());
    store.write(Bytes(1024, 0xEE), 0);  // a bad first pass, never flushed
    // The buffered bad bytes are dropped, not written, so the second pass alone decides the
    // content.
    store.restart();
    for (std::uint32_t i = 0; i < 4; ++i) store.write(chunkOf(object, i), i * 1024);
    EXPECT_EQ(store.digest(), crypto::sha256(object));
}

TEST(BulkFileStore, DroppedWithoutTakeLeavesNothingBehind) {
    TempFolder dir;
    fs::path url;
    {
        FileStore store(dir.path(), 9, 5000);
        store.write(Bytes(1024, 1), 0);
        url = store.url();
        EXPECT_TRUE(fs::exists(url));
    }
    // Destroying the store without take() deletes its part file, and the folder ends up empty.
    EXPECT_FALSE(fs::exists(url));
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(BulkFileStore, TakenFileStaysWithItsContent) {
    TempFolder dir;
    Bytes object = randomBytes(1500, 7);
    fs::path url;
    {
        FileStore store(dir.path(), 10, object.size());
        store.write(chunkOf(object, 0), 0);
        store.write(chunkOf(object, 1), 1024);
        BulkPayload payload = store.take();
        ASSERT_TRUE(payload.isFile());
        url = payload.url();
        // The taken payload keeps the part file's path and content after the store is destroyed.
        EXPECT_EQ(url, store.url());
    }
    EXPECT_EQ(readFile(url), object);
}

TEST(BulkFileStore, NowhereToCreateThePartFile) {
    try {
        // A part file cannot be made in /proc. The failure is the noRoom BulkError with the text
        // from files.error.noRoom.
        FileStore store("/proc", 1, 10);
        FAIL() << "created a part file in /proc";
    } catch (const BulkError& e) {
        EXPECT_EQ(e.code(), BulkError::Code::noRoom);
        EXPECT_EQ(std::string(e.what()), L::t("files.error.noRoom"));
    }
    TempFolder dir;
    writeFile(dir.path() / "plain", Bytes(1));
    // A path through a regular file fails with std::filesystem's own error, not a BulkError.
    EXPECT_THROW(FileStore(dir.path() / "plain" / "sub", 1, 10), fs::filesystem_error);
}

TEST(BulkVocabulary, PartFileNames) {
    EXPECT_EQ(bulkPartFileName(17, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
              ".tessavane-17-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part");
    // The one-argument form makes a new name on each call, and two calls with the same id still
    // differ.
    std::string fresh = bulkPartFileName(4'294'967'295u);
    EXPECT_TRUE(isBulkPartFileName(fresh)) << fresh;
    EXPECT_NE(fresh, bulkPartFileName(4'294'967'295u));
    // Each of these breaks one rule: an empty id, lowercase hex, an id above the largest u32, a
    // short last group, a missing leading dot, or the wrong suffix.
    for (const char* bad : {".tessavane--0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part",
                            ".tessavane-17-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.part",
                            ".tessavane-4294967296-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part",
                            ".tessavane-17-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F.part",
                            "tessavane-17-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part",
                            ".tessavane-17-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial"})
        EXPECT_FALSE(isBulkPartFileName(bad)) << bad;
}

TEST(BulkVocabulary, ErrorTextsComeFromTheTables) {
    // The tooLarge text is the bulk.error.tooLarge entry with the limit formatted by L::sizeLimit,
    // and limit() returns the number it was given.
    EXPECT_EQ(std::string(BulkError::tooLarge(67'108'864).what()),
              L::t("bulk.error.tooLarge", L::sizeLimit(67'108'864)));
    EXPECT_NE(std::string(BulkError::tooLarge(67'108'864).what()).find(L::sizeLimit(67'108'864)), std::string::npos);
    EXPECT_EQ(BulkError::tooLarge(5).limit(), 5u);
    EXPECT_TRUE(L::has("bulk.error.empty"));
    EXPECT_EQ(std::string(BulkError::empty().what()), L::t("bulk.error.empty"));
}

}  // namespace
}  // namespace tessavane
