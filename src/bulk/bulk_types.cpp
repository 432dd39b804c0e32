/*
 * Implements the shared helpers of the bulk channel: a steady-clock time source, a free-space
 * query and failure texts for storing, the message for each BulkError code, and random upper-case
 * UUIDs. The UUIDs go into hidden part-file names, which bulkPartFileName builds and
 * isBulkPartFileName recognises by checking the same shape that the builder writes.
 */
#include "bulk/bulk_types.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "crypto/crypto.h"
#include "text/l.h"

namespace tessavane {

BulkTime bulkNow() {
    // The steady clock's epoch is arbitrary, so only differences between two values mean anything;
    // the result is in double seconds.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// The limit appears only in the tooLarge message; the other codes ignore it.
std::string errorText(BulkError::Code code, std::uint64_t limit) {
    switch (code) {
    case BulkError::Code::tooLarge: return L::t("bulk.error.tooLarge", L::sizeLimit(limit));
    case BulkError::Code::empty: return L::t("bulk.error.empty");
    case BulkError::Code::noRoom: return L::t("files.error.noRoom");
    }
    // Reached only by a Code value outside the enumerators, which gets empty text.
    return {};
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Accepts exactly 36 characters, with dashes at 8, 13, 18 and 23 and upper-case hex everywhere
// else, so a lower-case UUID is rejected.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isUpperHex(text[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> bulkFreeSpace(const std::filesystem::path& directory) {
    struct statvfs info;
    int result;
    // A call that a signal interrupts is repeated; any other failure ends the loop.
    do {
        result = ::statvfs(directory.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    // Some file systems (proc, some FUSE mounts) count no blocks at all: they cannot say.
    if (result != 0 || info.f_blocks == 0) return std::nullopt;
    // f_bavail counts the blocks free to an unprivileged user, in units of f_frsize. Both are
    // widened to 64 bits before multiplying, so 1,000,000 blocks of 4096 bytes give 4,096,000,000
    // without overflowing.
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

std::string bulkNoSpaceText(std::string_view description, std::uint64_t size, std::uint64_t free) {
    return L::t("files.error.noSpace", std::string(description), L::bytes(size), L::bytes(free));
}

std::string bulkNotSavedText(std::string_view description, std::string_view error) {
    return L::t("files.error.notSaved", std::string(description), std::string(error));
}

// The text is built once here, so what() can return a pointer that stays valid without doing any
// work.
BulkError::BulkError(Code code, std::uint64_t limit) : code_(code), limit_(limit), text_(errorText(code, limit)) {}

std::string newUuidText() {
    Bytes b = crypto::randomBytes(16);
    // Sets the version nibble to 4.
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
    // Sets the top two bits of byte 8 to 10, the RFC 4122 variant.
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 dashes and the terminating NUL.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::string bulkPartFileName(std::uint32_t transferID, std::string_view uuid) {
    return ".tessavane-" + std::to_string(transferID) + "-" + std::string(uuid) + ".part";
}

std::string bulkPartFileName(std::uint32_t transferID) { return bulkPartFileName(transferID, newUuidText()); }

bool isBulkPartFileName(std::string_view name) {
    constexpr std::string_view head = ".tessavane-", tail = ".part";
    if (!name.starts_with(head) || !name.ends_with(tail)) return false;
    name.remove_prefix(head.size());
    name.remove_suffix(tail.size());
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    // At most 10 digits keeps stoull in range; a dash must follow them. For example, "4294967296"
    // passes this check but is refused on the next line.
    if (digits == 0 || digits > 10 || digits >= name.size() || name[digits] != '-') return false;
    if (std::stoull(std::string(name.substr(0, digits))) > 0xFFFFFFFFull) return false;
    // Everything after the dash must be exactly one UUID, as in ".tessavane-42-" followed by 36
    // characters and then ".part".
    return isUuidText(name.substr(digits + 1));
}

}  // namespace tessavane
