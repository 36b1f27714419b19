// Fuzzes the terminal data file: only a whole, undamaged file decodes, and what it gives back
// encodes into the same file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "termbackup/terminal_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    int32_t status = 0;
    if (auto payload = qv::term::DecodeDataFile(file, &status))
        if (qv::term::EncodeDataFile(*payload) != file) std::abort();
    return 0;
}
