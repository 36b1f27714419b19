/*
 * Windows directory helpers over the ANSI file functions, taking both backslash and slash as
 * separators.
 */
#include "platform/filesystem.h"
#include "qvcomm/com_types.h"

namespace qv::platform {

namespace {
bool IsDirectory(const std::string& p) {
    const DWORD a = GetFileAttributesA(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

bool CreateDirectoryPath(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            std::string prefix = path.substr(0, i);
            // "C:" alone names a drive, not a directory to make, so "C:\a\b" creates only "C:\a"
            // and "C:\a\b".
            if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive letter
            if (!CreateDirectoryA(prefix.c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
    }
    return IsDirectory(path);
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return path;
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // A result of sizeof full or more is the size GetFullPathNameA would need, so the path comes
    // back unchanged instead of cut short.
    return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

}  // namespace qv::platform
