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

// A registry key (closed with RegCloseKey).
struct RegistryKeyCloser {
    static inline const HKEY kNone = nullptr;
    static void Close(HKEY key) { ::RegCloseKey(key); }
};
using OwnedRegistryKey = Owned<HKEY, RegistryKeyCloser>;

// A file search (FindFirstFile's, closed with FindClose).
struct FindCloser {
    static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
    static void Close(HANDLE h) { ::FindClose(h); }
};
using OwnedFind = Owned<HANDLE, FindCloser>;

}  // namespace qv::platform
