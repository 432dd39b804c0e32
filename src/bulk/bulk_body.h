#pragma once

// Sources of outgoing objects.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "bulk/bulk_types.h"
#include "common/bytes.h"

namespace tessavane {

class BulkBody {
public:
    virtual ~BulkBody() = default;
    // The bytes of one chunk, valid until the next call; nothing when the index
    // is beyond the object or the bytes cannot be read.
    virtual std::optional<ByteView> chunk(std::uint32_t index) = 0;
    virtual std::uint64_t size() const = 0;
};

class MemoryBody final : public BulkBody {
public:
    explicit MemoryBody(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::optional<ByteView> chunk(std::uint32_t index) override;
    std::uint64_t size() const override { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Reads a file through a 256 KiB window; the file is never read in whole.
class FileBody final : public BulkBody {
public:
    static constexpr std::size_t windowSize = 262'144;
    static constexpr std::size_t digestBlock = 1'048'576;

    // Throws std::system_error when the file cannot be opened or its size read.
    explicit FileBody(const std::filesystem::path& url);
    ~FileBody() override;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    std::optional<ByteView> chunk(std::uint32_t index) override;
    std::uint64_t size() const override { return size_; }  // as it was when opened
    // SHA-256 of the first size() bytes (fewer if the file shrank); throws std::system_error.
    BulkHash digest();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    Bytes window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowCount_ = 0;
};

}  // namespace tessavane
