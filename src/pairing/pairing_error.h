/*
 * A pairing failure as an exception value. Named factories build each case, and only version and
 * unreachable carry a detail string. what() fetches the localised description into a cached
 * string.
 */
#pragma once

#include <exception>
#include <string>

namespace tessavane {

// Why a pairing did not happen; what() is the localised text.
class PairingError : public std::exception {
public:
    enum class Case { version, unreachable, notALink, malformed, badKey, refused, badAnswer, plaintext };

    static PairingError version(std::string value) { return PairingError(Case::version, std::move(value)); }
    static PairingError unreachable(std::string message) { return PairingError(Case::unreachable, std::move(message)); }
    static PairingError notALink() { return PairingError(Case::notALink); }
    static PairingError malformed() { return PairingError(Case::malformed); }
    static PairingError badKey() { return PairingError(Case::badKey); }
    static PairingError refused() { return PairingError(Case::refused); }
    static PairingError badAnswer() { return PairingError(Case::badAnswer); }
    static PairingError plaintext() { return PairingError(Case::plaintext); }

    Case kind() const { return kind_; }
    // The link's `v` value for `version`, the message for `unreachable`, else empty.
    const std::string& detail() const { return detail_; }
    std::string description() const;
    const char* what() const noexcept override;

    // The cached text is left out, so two errors compare equal whether or not what() was called on
    // either.
    bool operator==(const PairingError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    // Private, so every error comes from a factory and a case without detail always has an empty
    // one.
    explicit PairingError(Case kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    Case kind_;
    std::string detail_;
    // Mutable so the const what() can store the text whose pointer it returns.
    mutable std::string text_;
};

}  // namespace tessavane
