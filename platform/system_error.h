// The Win32 error codes this system reports on every backend, and the one map from a POSIX
// errno to them.
#pragma once

#include <cstdint>
#include <string>

namespace qv::platform {

inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorInternal = 1359;

// The Win32 code of a POSIX errno (ERROR_GEN_FAILURE for one without a closer match).
uint32_t Win32ErrorFromErrno(int err);

// The system's text for a Win32 error code, without its line end (on POSIX the texts Windows
// gives for the codes above; "error N" for another).
std::string SystemErrorText(uint32_t code);

}  // namespace qv::platform
