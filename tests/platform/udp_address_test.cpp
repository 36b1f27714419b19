#include <gtest/gtest.h>

#include <string>

#include "platform/udp_socket.h"

namespace qv::platform {
namespace {

// Dotted IPv4 texts as the network tools take them from users and peers: exactly four numbers
// up to 255, without leading zeros, signs or spaces.
TEST(UdpAddress, DottedTextsAreReadStrictlyAndWrittenBack) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t address;
    };
    const Case cases[] = {
        {"0.0.0.0", true, 0},
        {"10.0.0.1", true, 0x0A000001},
        {"192.168.1.255", true, 0xC0A801FF},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"239.255.255.250", true, 0xEFFFFFFA},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.", false, 0},
        {".1.2.3", false, 0},
        {"01.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.-3.4", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.1000", false, 0},
        {"", false, 0},
        {"localhost", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 12345;
        ASSERT_EQ(udp::ParseAddress(c.text, &address), c.valid);
        if (!c.valid) {
            EXPECT_EQ(address, 12345u) << "a refused text changed the address";
            continue;
        }
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(udp::DottedAddress(address), c.text);
    }
}

}  // namespace
}  // namespace qv::platform
