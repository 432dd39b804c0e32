#include "core/link/link_error.h"

#include <asio/error.hpp>
#include <cstring>

namespace tessavane {

bool isErrno(const std::error_code& error) {
    const auto& category = error.category();
    return category == std::system_category() || category == std::generic_category() ||
           category == asio::error::get_system_category();
}

std::string linkErrorText(int errnoValue) {
    char buffer[256];
    // The GNU strerror_r gives back a pointer that may or may not be buffer.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    return std::string(text) + " (Errno " + std::to_string(errnoValue) + ")";
}

std::string linkErrorText(const std::error_code& error) {
    if (isErrno(error))
        return linkErrorText(error.value());
    return error.message();
}

}  // namespace tessavane
