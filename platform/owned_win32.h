// The owned resources of the Win32 backends (included only by *_win32.cpp files).
#pragma once

#include <windows.h>

#include "platform/owned.h"

namespace qv::platform {

// A kernel object's handle: an event, a semaphore, a mapping, a process (closed with CloseHandle).
struct KernelHandleCloser {
    static constexpr HANDLE kNone = nullptr;
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
using OwnedKernelHandle = Owned<HANDLE, KernelHandleCloser>;

// A file or device handle (CreateFile's, for which INVALID_HANDLE_VALUE owns nothing).
struct FileHandleCloser {
    static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
using OwnedFileHandle = Owned<HANDLE, FileHandleCloser>;

}  // namespace qv::platform
