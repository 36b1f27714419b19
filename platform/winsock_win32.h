// Winsock started once for the process, for the platform layer's Windows backends.
#pragma once

#include <winsock2.h>

#include "platform/owned.h"

namespace qv::platform {

// A socket (closed with closesocket; INVALID_SOCKET owns nothing).
struct SocketCloser {
    static constexpr SOCKET kNone = INVALID_SOCKET;
    static void Close(SOCKET s) { ::closesocket(s); }
};
using OwnedSocket = Owned<SOCKET, SocketCloser>;

inline bool WinsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace qv::platform
