#pragma once

#include <exception>
#include <string>

namespace tessavane {

// No usable name could be found or kept for an arriving file.
class FileInboxError : public std::exception {
public:
    enum class Code { noFreeName };

    static FileInboxError noFreeName() { return FileInboxError(Code::noFreeName); }

    Code code() const { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    explicit FileInboxError(Code code);
    Code code_;
    std::string text_;
};

}  // namespace tessavane
