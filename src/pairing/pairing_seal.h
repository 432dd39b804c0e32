#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace tessavane {

// The sealed pairing answer: base64 of 0x01 ‖ salt(16) ‖ nonce(12) ‖ ciphertext ‖ tag(16),
// AES-256-GCM under a PBKDF2 key of the short code, additional data 0x01.
struct PairingSeal {
    static constexpr int version = 1;
    static constexpr std::size_t saltBytes = 16;
    static constexpr std::size_t nonceBytes = 12;
    static constexpr std::size_t tagBytes = 16;
    static constexpr unsigned iterations = 600000;
    static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static constexpr std::string_view rendezvousDomain = "tessavane-pair-rendezvous-v1";

    static std::string normalise(std::string_view code);
    static std::string rendezvousID(std::string_view code);
    static Bytes deriveKey(std::string_view code, ByteView salt);
    static std::optional<std::string> seal(std::string_view code, ByteView salt, ByteView nonce, std::string_view text);
    static std::optional<std::string> seal(ByteView key, ByteView salt, ByteView nonce, std::string_view text);
    static std::optional<std::string> open(std::string_view code, std::string_view sealed);
    // The same with the key already derived (from the code and the salt the answer carries).
    static std::optional<std::string> open(ByteView key, std::string_view sealed);
};

}  // namespace tessavane
