// The process's resident memory, as the benchmarks that measure memory read it: heap, mappings
// and the tree's arena alike.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace qv::bench {

// The process's resident memory, in bytes.
inline size_t Resident() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace qv::bench
