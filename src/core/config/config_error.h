#pragma once

#include <exception>
#include <string>

namespace tessavane {

// what() is the localised text, looked up when the error is made.
class ConfigError : public std::exception {
public:
    enum class Kind { missingTarget, badKey, outOfRange };

    explicit ConfigError(Kind kind);
    // outOfRange names the setting.
    static ConfigError outOfRange(const std::string& setting);
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    ConfigError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// The file is not JSON, not an object, or holds a key of the wrong type.
class ConfigDecodeError : public std::exception {
public:
    explicit ConfigDecodeError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Reading or saving the file failed; the text names the step, the path and the system's reason.
class ConfigFileError : public std::exception {
public:
    explicit ConfigFileError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace tessavane
