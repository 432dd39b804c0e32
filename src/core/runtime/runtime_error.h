#pragma once

#include <exception>
#include <string>

namespace tessavane {

// The runtime was asked for something its current state cannot give;
// what() is the localised text, looked up when the error is made.
class RuntimeError : public std::exception {
public:
    enum class Kind { notStarted };

    explicit RuntimeError(Kind kind);
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Kind kind_;
    std::string text_;
};

}  // namespace tessavane
