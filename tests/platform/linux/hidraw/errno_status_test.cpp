/*
 * Checks that ioReturnFromErrno turns each Linux errno into the IOReturn its texts know: 0 is
 * success, EACCES and EPERM share one code, ENODEV and ENOENT share another, and ELOOP must come
 * back as the general kIOReturnError.
 */
#include "platform/linux/hidraw/errno_status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessavane {
namespace {

TEST(HidErrnoStatus, LinuxErrorsBecomeTheCodesTheTextsKnow) {
    struct Case {
        int error;
        IOReturn status;
    };
    const Case cases[] = {
        {0, kIOReturnSuccess},           {EACCES, kIOReturnNotPrivileged}, {EPERM, kIOReturnNotPrivileged},
        {EBUSY, kIOReturnExclusiveAccess}, {ENODEV, kIOReturnNoDevice},    {ENOENT, kIOReturnNoDevice},
        {EBADF, kIOReturnNotOpen},       {EINVAL, kIOReturnBadArgument},   {EPIPE, kIOReturnUnsupported},
        {ETIMEDOUT, kIOReturnTimeout},   {EIO, kIOReturnNotResponding},    {ELOOP, kIOReturnError},
    };
    for (const auto& c : cases) EXPECT_EQ(ioReturnFromErrno(c.error), c.status) << "errno " << c.error;
}

}  // namespace
}  // namespace tessavane
