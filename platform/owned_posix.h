// The owned resources of the POSIX backends that need the system's own headers (included only
// by *_posix.cpp files).
#pragma once

#include <dirent.h>

#include "platform/owned.h"

namespace qv::platform {

struct DirCloser {
    static constexpr DIR* kNone = nullptr;
    static void Close(DIR* d) { ::closedir(d); }
};
using OwnedDir = Owned<DIR*, DirCloser>;

}  // namespace qv::platform
