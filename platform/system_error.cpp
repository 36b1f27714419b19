/*
 * Maps POSIX errno values onto the Win32 codes of system_error.h and gives the POSIX backend the
 * Windows message texts for those codes, so reports read the same on each system.
 */
#include "platform/system_error.h"

#include <cerrno>

namespace qv::platform {

// Several errnos share one code: ENOENT and ENOTDIR both give 3. Any errno not listed, 0 included,
// gives the general failure code 31.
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

std::string SystemErrorText(uint32_t code) {
    switch (code) {
        case kErrorPathNotFound: return "The system cannot find the path specified.";
        case kErrorTooManyOpenFiles: return "The system cannot open the file.";
        case kErrorAccessDenied: return "Access is denied.";
        case kErrorNotEnoughMemory: return "Not enough memory resources are available to process this command.";
        case kErrorWriteProtect: return "The media is write protected.";
        case kErrorSharingViolation:
            return "The process cannot access the file because it is being used by another process.";
        case kErrorDiskFull: return "There is not enough space on the disk.";
        case kErrorGenFailure: return "A device attached to the system is not functioning.";
        case kErrorTimeout: return "This operation returned because the timeout period expired.";
        // A code with no text of its own here, such as 126, comes out as "error 126".
        default: return "error " + std::to_string(code);
    }
}

}  // namespace qv::platform
