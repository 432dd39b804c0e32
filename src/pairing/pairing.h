#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pairing/pairing_error.h"

namespace tessavane {

struct PairingUrl;

// Short codes, pairing links and key fingerprints.
struct Pairing {
    struct Payload {
        std::string host;
        std::uint16_t port = 0;
        std::string psk;  // standard base64 with padding
        std::string machineName;

        // host:port, with an IPv6 address in brackets.
        std::string target() const;
        bool operator==(const Payload&) const = default;
    };
    using Result = std::variant<Payload, PairingError>;

    static const std::array<char, 32> codeAlphabet;

    static std::string normalizedCode(std::string_view text);
    static std::string formatCode(std::string_view text);
    static bool isCompleteCode(std::string_view text);
    static std::optional<std::string> fingerprint(std::string_view base64Key);
    static Result parse(const PairingUrl& url);
    static Result parse(std::string_view text);
};

// A URL split into the parts a pairing link needs (RFC 3986 generic syntax).
struct PairingUrl {
    std::optional<std::string> scheme;
    std::optional<std::string> host;  // percent-decoded
    std::optional<std::string> query; // raw, without "?"

    // Nothing when the text is not a URL.
    static std::optional<PairingUrl> from(std::string_view text);
};

}  // namespace tessavane
