#pragma once

// The words that the bulk channel and its clients share: what is offered,
// what arrives, how a transfer ended, and how incoming objects are held.

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/bytes.h"

namespace tessavane {

// Seconds on a monotonic clock. The channel never reads a clock itself:
// callers pass `now`, so tests can drive time.
using BulkTime = double;
BulkTime bulkNow();  // steady clock, in seconds

using BulkHash = std::array<std::uint8_t, 32>;  // SHA-256 of the whole object

inline constexpr std::uint32_t kBulkChunkSize = 1024;
inline constexpr std::uint64_t kBulkClipboardLimit = 67'108'864;  // 64 MiB
inline constexpr std::uint64_t kBulkFileLimit = 4'294'967'295;   // largest 32-bit size
inline constexpr std::uint64_t kBulkMemoryLimit = 67'108'864;    // anything held in memory on receipt
inline constexpr std::size_t kBulkMaxDescription = 256;          // bytes of UTF-8 on the wire
inline constexpr std::size_t kBulkMaxListed = 256;                // missing indexes in one ack

// ceil(size / 1024)
constexpr std::uint32_t bulkChunkCount(std::uint64_t size) {
    return static_cast<std::uint32_t>((size + kBulkChunkSize - 1) / kBulkChunkSize);
}

enum class BulkKind : std::uint8_t { clipboard = 1, file = 2 };
enum class BulkFormat : std::uint8_t { utf8Text = 1, png = 2, opaque = 3 };

// The largest object of a kind that may be offered.
constexpr std::uint64_t bulkLimit(BulkKind kind) {
    return kind == BulkKind::clipboard ? kBulkClipboardLimit : kBulkFileLimit;
}

struct BulkOffer {
    std::uint32_t transferID = 0;  // never 0 for a real transfer
    BulkKind kind = BulkKind::clipboard;
    BulkFormat format = BulkFormat::opaque;
    std::uint32_t size = 0;
    std::uint32_t chunkCount = 0;
    BulkHash hash{};
    std::string description;

    bool operator==(const BulkOffer&) const = default;
};

// Receiver to sender: accepted = pulling the object (false ends the transfer);
// firstMissing = lowest chunk not held (chunkCount when all are held, 0 in a
// refusal); missing = further chunks lacking, ascending, at most 256.
struct BulkAck {
    std::uint32_t transferID = 0;
    bool accepted = false;
    std::uint32_t firstMissing = 0;
    std::vector<std::uint32_t> missing;
    // In a refusal, why, in words for the person at the other end (may be empty).
    std::string reason = {};

    bool operator==(const BulkAck&) const = default;
};

// A finished incoming object: bytes held in memory, or a part file that
// belongs to whoever receives the payload.
class BulkPayload {
public:
    static BulkPayload bytes(Bytes data) { return BulkPayload(std::move(data)); }
    static BulkPayload file(std::filesystem::path url) { return BulkPayload(std::move(url)); }

    bool isFile() const { return std::holds_alternative<std::filesystem::path>(value_); }
    const Bytes& data() const { return std::get<Bytes>(value_); }    // only when !isFile()
    Bytes& data() { return std::get<Bytes>(value_); }
    const std::filesystem::path& url() const { return std::get<std::filesystem::path>(value_); }  // only when isFile()

private:
    explicit BulkPayload(Bytes data) : value_(std::move(data)) {}
    explicit BulkPayload(std::filesystem::path url) : value_(std::move(url)) {}
    std::variant<Bytes, std::filesystem::path> value_;
};

// How an observer wants incoming objects of its kind held. A file may be given
// its final place before the sender hears that it arrived: `place` moves the
// verified part file (its data already on disk) and returns where it went, or
// throws; it runs on the verification queue, and a throw is a failure the
// sender is told of.
class BulkStorage {
public:
    using Place = std::function<std::filesystem::path(const std::filesystem::path& part, const std::string& description)>;

    static BulkStorage memory() { return BulkStorage(std::nullopt, {}); }
    static BulkStorage file(std::filesystem::path directory, Place place = {}) {
        return BulkStorage(std::move(directory), std::move(place));
    }

    bool isMemory() const { return !directory_; }
    const std::filesystem::path& directory() const { return *directory_; }  // only when !isMemory()
    const Place& place() const { return place_; }

private:
    BulkStorage(std::optional<std::filesystem::path> directory, Place place)
        : directory_(std::move(directory)), place_(std::move(place)) {}
    std::optional<std::filesystem::path> directory_;
    Place place_;
};

// An incoming object whose hash has been checked.
struct BulkDelivery {
    std::uint32_t transferID = 0;
    BulkKind kind = BulkKind::clipboard;
    BulkFormat format = BulkFormat::opaque;
    BulkPayload payload = BulkPayload::bytes({});
    BulkHash hash{};
    std::string description;
};

// How an outgoing transfer ended. alreadyThere: the receiver refused the offer,
// or gave up on it half-way (having the object is one reason; the reason, when
// the receiver gives one, is in BulkResult::reason).
// stalled: acknowledgements stopped, or the file being sent became unreadable.
enum class BulkOutcome { delivered, alreadyThere, noAnswer, stalled };

struct BulkResult {
    std::uint32_t transferID = 0;
    BulkKind kind = BulkKind::clipboard;
    BulkFormat format = BulkFormat::opaque;
    std::uint32_t size = 0;
    BulkHash hash{};
    std::string description;
    BulkOutcome outcome = BulkOutcome::delivered;
    std::string reason = {};  // what the receiver said when it turned the object down; often nothing
};

// An incoming object this side accepted or was offered, and could not keep:
// no room for it, a write that failed, or no final place for it. `reason`
// says which object and why, in words for the person; the sender is told the same.
struct BulkIncomingFailure {
    std::uint32_t transferID = 0;
    BulkKind kind = BulkKind::clipboard;
    std::string description;
    std::uint32_t size = 0;
    std::string reason;
};

// Bytes that may still be written in the folder by this user, or nothing when
// the file system cannot say.
std::optional<std::uint64_t> bulkFreeSpace(const std::filesystem::path& directory);
// "“name” didn't fit: it needs …, and only … is free."
std::string bulkNoSpaceText(std::string_view description, std::uint64_t size, std::uint64_t free);
// "“name” arrived but couldn't be saved: …"
std::string bulkNotSavedText(std::string_view description, std::string_view error);

enum class BulkDirection { outgoing, incoming };

// One transfer in flight, for display; identified by transferID.
struct BulkProgress {
    std::uint32_t transferID = 0;
    BulkDirection direction = BulkDirection::outgoing;
    BulkKind kind = BulkKind::clipboard;
    BulkFormat format = BulkFormat::opaque;
    std::uint32_t size = 0;
    std::uint32_t chunksDone = 0;
    std::uint32_t chunkCount = 0;
    std::string description;

    std::uint32_t id() const { return transferID; }
};

// Thrown when offering or storing; what() is the localised text.
class BulkError : public std::exception {
public:
    enum class Code { tooLarge, empty, noRoom };

    static BulkError tooLarge(std::uint64_t limit) { return BulkError(Code::tooLarge, limit); }
    static BulkError empty() { return BulkError(Code::empty, 0); }
    static BulkError noRoom() { return BulkError(Code::noRoom, 0); }

    Code code() const { return code_; }
    std::uint64_t limit() const { return limit_; }  // for tooLarge
    const char* what() const noexcept override { return text_.c_str(); }

private:
    BulkError(Code code, std::uint64_t limit);
    Code code_;
    std::uint64_t limit_;
    std::string text_;
};

// Hidden part file of an incoming file: ".tessavane-" + transfer ID in decimal
// + "-" + UUID (upper case, 8-4-4-4-12) + ".part".
std::string bulkPartFileName(std::uint32_t transferID, std::string_view uuid);
std::string bulkPartFileName(std::uint32_t transferID);  // with a fresh random UUID
// True for names of that shape (leftovers of a crash can be swept by it).
bool isBulkPartFileName(std::string_view name);
// A fresh random (version 4) UUID in its standard upper-case text form.
std::string newUuidText();

}  // namespace tessavane
