/*
 * POSIX directory helpers: CreateDirectoryPath makes each missing level with mkdir, and
 * AbsolutePath puts the working directory in front of a relative path.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesystem.h"

namespace qv::platform {

namespace {
bool IsDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool CreateDirectoryPath(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    // Make every prefix that ends before a separator, then the whole path.
    for (size_t i = 1; i <= path.size(); ++i) {
        // i starts at 1, so a leading "/" yields no empty prefix. For "a/b/c" this makes "a",
        // "a/b" and "a/b/c", and a level that already exists (EEXIST) is no error.
        if (i == path.size() || path[i] == '/') {
            std::string prefix = path.substr(0, i);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return IsDirectory(path);
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::string dir(4096, '\0');
    if (!::getcwd(dir.data(), dir.size())) return path;
    dir.resize(std::char_traits<char>::length(dir.c_str()));
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
    return dir + (dir.back() == '/' ? "" : "/") + rest;
}

}  // namespace qv::platform
