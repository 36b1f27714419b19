#include "platform/dynamic_library.h"

namespace qv::platform {

namespace {
// A plain buffer: a thread-local object with a destructor would pin the library in the process
// (its destructor must run at the thread's end), and the library must unload.
thread_local char t_load_failure[512];
}  // namespace

void SetLoadFailure(const std::string& text) {
    const size_t n = text.size() < sizeof t_load_failure - 1 ? text.size() : sizeof t_load_failure - 1;
    text.copy(t_load_failure, n);
    t_load_failure[n] = '\0';
}

void ClearLoadFailure() { t_load_failure[0] = '\0'; }

std::string LastLoadFailure() { return t_load_failure; }

}  // namespace qv::platform
