#include "platform/system_error.h"

#include <cerrno>

namespace qv::platform {

uint32_t Win32ErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR: return kErrorAccessDenied;
        case EMFILE:
        case ENFILE: return kErrorTooManyOpenFiles;
        case ENOMEM: return kErrorNotEnoughMemory;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return kErrorDiskFull;
        case EROFS: return kErrorWriteProtect;
        case EAGAIN: return kErrorSharingViolation;
        case ETIMEDOUT: return kErrorTimeout;
        default: return kErrorGenFailure;
    }
}

}  // namespace qv::platform
