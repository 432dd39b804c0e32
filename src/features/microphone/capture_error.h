#pragma once

#include <exception>
#include <string>

#include "platform/audio.h"

namespace tessavane {

// Why the microphone could not be captured; what() is the text for people.
class CaptureError : public std::exception {
public:
    enum class Kind { deviceNotFound, selectDevice, engine, permissionDenied, noInputFormat, ended };

    static CaptureError deviceNotFound(const std::string& selector);
    static CaptureError selectDevice(int status);
    static CaptureError engine(const std::string& systemText);
    static CaptureError permissionDenied();
    // Also when there is no microphone at all: nothing usable to record from.
    static CaptureError noInputFormat();
    // A running capture ended by itself (unplugged, sound server gone).
    static CaptureError ended(const platform::AudioSystemError& why);
    // A refusal of the sound server is a denied permission; a missing server
    // and every other failure are engine errors that name the problem.
    static CaptureError from(const platform::AudioSystemError& error);

    Kind kind() const { return kind_; }
    // The selector of deviceNotFound, the system's text of engine and ended.
    const std::string& detail() const { return detail_; }
    int status() const { return status_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    CaptureError(Kind kind, std::string detail, int status, std::string message)
        : kind_(kind), detail_(std::move(detail)), status_(status), message_(std::move(message)) {}

    Kind kind_;
    std::string detail_;
    int status_;
    std::string message_;
};

}  // namespace tessavane
