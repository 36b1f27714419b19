// Fuzzes what the network answers a WS-Discovery probe and a metadata request: the scan of the
// XML and the HTTP sizes. Time and memory stay in proportion to the input (the scan is one pass;
// run with a -max_len of a few hundred KiB to reach what was quadratic), and every text stays
// within its bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netcheck/ws_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const auto matches = qv::net::ParseProbeMatches(xml);
    if (matches.size() > qv::net::kMostComputers) std::abort();
    if (auto computer = qv::net::ParseComputer(xml))
        if (computer->first.size() > 512 || computer->second.size() > 512) std::abort();
    for (const std::string& text : qv::net::ElementTexts(xml, "Address", 2048, 8))
        if (text.size() > 2048 * 6) std::abort();  // an escape may shorten, never lengthen, by more
    // Every line as a chunk size and a length.
    std::string_view rest(xml);
    for (size_t lines = 0; !rest.empty() && lines < 64; ++lines) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (auto n = qv::net::ParseChunkSize(line, 1 << 20); n && *n > (1u << 20)) std::abort();
        if (auto n = qv::net::ParseContentLength(line, 1 << 20); n && *n > (1u << 20)) std::abort();
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
