// Winsock started once for the process, for the platform layer's Windows backends.
#pragma once

#include <winsock2.h>

namespace qv::platform {

inline bool WinsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace qv::platform
