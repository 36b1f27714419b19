/*
 * Gives POSIX named objects permission bits open to every user, or, through SecurityForUsersOf,
 * read and write for just the classes that may read a file (or its directory), with that file's
 * group.
 */
#include <sys/stat.h>

#include "platform/object_security.h"

namespace qv::platform {

// Named objects of this system live in one machine-wide namespace already.
bool HasGlobalNamespace() { return true; }

const SharedObjectSecurity* GetSharedObjectSecurity() {
    static const SharedObjectSecurity security{nullptr, 0666};
    return &security;
}

SharedObjectSecurity SecurityForUsersOf(const std::string& path, const SharedObjectSecurity& base) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const size_t slash = path.rfind('/');
        // No slash means ".", a single leading slash means "/", else everything before the last
        // slash: "a/b/c" gives "a/b".
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (::stat(dir.c_str(), &st) != 0) return base;
    }
    SharedObjectSecurity security = base;
    // Each read bit grants read and write to its class: a file of mode 0640 gives 0660.
    security.mode = ((st.st_mode & S_IRUSR) ? 0600u : 0u) | ((st.st_mode & S_IRGRP) ? 0060u : 0u) |
                    ((st.st_mode & S_IROTH) ? 0006u : 0u);
    security.group = static_cast<long>(st.st_gid);
    return security;
}

}  // namespace qv::platform
