/*
 * Translates Linux error numbers into the shared IOReturn codes, so the text built on those codes
 * reads the same as on other platforms. Several errno values collapse into each code.
 */
#include "platform/linux/hidraw/errno_status.h"

#include <cerrno>

namespace tessavane {

IOReturn ioReturnFromErrno(int error) {
    switch (error) {
        case 0: return kIOReturnSuccess;
        case EACCES:
        // The result is one of the codes that IOKitError and the hidraw access hint turn into
        // permission advice.
        case EPERM: return kIOReturnNotPrivileged;
        case EBUSY: return kIOReturnExclusiveAccess;
        case ENODEV:
        case ENXIO:
        // A missing node, and a device that has gone, are reported alike.
        case ENOENT: return kIOReturnNoDevice;
        case ESHUTDOWN: return kIOReturnNotAttached;
        case ENOMEM: return kIOReturnNoMemory;
        case ENOSPC:
        case EMFILE:
        case ENFILE: return kIOReturnNoResources;
        case EINVAL:
        case EFAULT:
        case EMSGSIZE: return kIOReturnBadArgument;
        case EBADF: return kIOReturnNotOpen;
        case EROFS: return kIOReturnNotWritable;
        // A non-blocking descriptor with nothing ready maps to Busy.
        case EAGAIN: return kIOReturnBusy;
        case ETIMEDOUT: return kIOReturnTimeout;
        case EINTR: return kIOReturnAborted;
        case EIO: return kIOReturnNotResponding;
        // A stalled control request: the device has no such report.
        case EPIPE:
        case ENOTTY:
        case EOPNOTSUPP:
        case ENOSYS: return kIOReturnUnsupported;
        // Any unlisted value, such as EEXIST, becomes kIOReturnError, which has a name but no
        // hint.
        default: return kIOReturnError;
    }
}

}  // namespace tessavane
