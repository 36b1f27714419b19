// Access rules for named kernel objects that processes of other users and sessions must open.
#pragma once

#include <string>

namespace qv::platform {

// Whether object names may carry the "Global\\" prefix (a machine-wide namespace).
bool HasGlobalNamespace();

// What the backend hands to the creation of a named object: on Windows a SECURITY_ATTRIBUTES
// pointer (a descriptor that lets every user open the object), on POSIX the permission bits
// of the object, open to every user.
struct SharedObjectSecurity {
    void* attributes;  // Windows: SECURITY_ATTRIBUTES*; POSIX: null
    unsigned mode;     // POSIX permission bits
    long group = -1;   // POSIX: the group the objects are given, when not -1
};
const SharedObjectSecurity* GetSharedObjectSecurity();

// The rules for the objects that serve the users of one file: on POSIX, read and write for
// exactly the classes (owner, group, others) that may read the file (or, while it does not
// exist, its directory), with the file's group; on Windows `base` unchanged.
SharedObjectSecurity SecurityForUsersOf(const std::string& path, const SharedObjectSecurity& base);

}  // namespace qv::platform
