#pragma once

#include "platform/iokit_error.h"

namespace tessavane {

// The status code a Linux error number stands for (0 is success).
IOReturn ioReturnFromErrno(int error);

}  // namespace tessavane
