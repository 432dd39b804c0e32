#pragma once

#include <string>
#include <system_error>

namespace tessavane {

// A socket error as the link reports it: the C library's text and the errno
// number, "Connection refused (Errno 111)", which the interface's wording
// recognises. Errors outside errno (name resolution) keep their own text.
std::string linkErrorText(const std::error_code& error);
std::string linkErrorText(int errnoValue);
// True when the code is an errno value (whichever category carries it).
bool isErrno(const std::error_code& error);

}  // namespace tessavane
