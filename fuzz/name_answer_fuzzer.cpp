// Fuzzes the NetBIOS name service's answers: any datagram gives an address of a computer or
// nothing, never a read past its end; 0.0.0.0 and 255.255.255.255 are never an answer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "netcheck/name_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint16_t id = static_cast<uint16_t>(data[0] << 8 | data[1]);  // the id the answer should carry
    const std::vector<uint8_t> packet(data, data + size);
    if (auto address = qv::net::AddressInNameAnswer(packet, id))
        if (*address == "0.0.0.0" || *address == "255.255.255.255") std::abort();
    return 0;
}
