#pragma once

#include <exception>
#include <string>

namespace tessavane {

// A failed libopus step; describes itself as the step, " failed: " and the
// codec's own text for the code.
class OpusError : public std::exception {
public:
    OpusError(std::string stage, int code);

    const std::string& stage() const { return stage_; }
    int code() const { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string stage_;
    int code_;
    std::string message_;
};

}  // namespace tessavane
