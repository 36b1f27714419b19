/*
 * The Windows backend of DatagramSocket and NetworkInterfaces on Winsock. Open needs Winsock
 * started (WinsockReady) before any socket call, then binds an IPv4 UDP socket to every local
 * address and passes it, with the port read back, to WinsockDatagramSocket, which owns it. The
 * socket methods follow the POSIX ones with WSAPoll and Winsock's char pointers and int lengths;
 * NetworkInterfaces reads the adapter list from GetAdaptersAddresses and works out each address's
 * broadcast from its prefix length.
 */
#include "platform/winsock_win32.h"
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/datagram.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string Dotted(in_addr a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool Parse(const std::string& text, in_addr* a) { return ::inet_pton(AF_INET, text.c_str(), a) == 1; }

class WinsockDatagramSocket final : public DatagramSocket {
public:
    // socket_ is taken from owned_ after the move, which needs owned_ declared before socket_.
    WinsockDatagramSocket(OwnedSocket s, uint16_t port) : owned_(std::move(s)), socket_(owned_.get()), port_(port) {}
    uint16_t port() const override { return port_; }

    bool SendTo(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes,
                const std::string& interface_address) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (!Parse(address, &to.sin_addr)) return false;
        if (!interface_address.empty()) {
            in_addr via{};
            if (!Parse(interface_address, &via) ||
                ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&via), sizeof via) != 0)
                return false;
        }
        // The length goes to Winsock as an int, and the send counts as done only when every byte
        // went out; an interrupted or failed send is not retried.
        const int n = ::sendto(socket_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return n == static_cast<int>(bytes.size());
    }

    std::optional<Datagram> Receive(Clock::time_point deadline) override {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            WSAPOLLFD p{socket_, POLLRDNORM, 0};
            // WSAPoll waits the time left in milliseconds, 0 once past the deadline; a timeout and
            // a failed poll both end the receive with nothing.
            const int rc = ::WSAPoll(&p, 1, left <= 0 ? 0 : static_cast<int>(left));
            if (rc <= 0) return std::nullopt;
            Datagram d;
            d.bytes.resize(65536);
            sockaddr_in from{};
            int from_size = sizeof from;
            const int n = ::recvfrom(socket_, reinterpret_cast<char*>(d.bytes.data()), static_cast<int>(d.bytes.size()),
                                     0, reinterpret_cast<sockaddr*>(&from), &from_size);
            if (n == SOCKET_ERROR) {
                // An ICMP "port unreachable" of an earlier send shows up here on Windows.
                if (::WSAGetLastError() == WSAECONNRESET) continue;
                return std::nullopt;
            }
            d.bytes.resize(static_cast<size_t>(n));
            d.from = Dotted(from.sin_addr);
            d.from_port = ntohs(from.sin_port);
            return d;
        }
    }

    bool JoinGroup(const std::string& group, const std::string& interface_address) override {
        ip_mreq m{};
        return Parse(group, &m.imr_multiaddr) && Parse(interface_address, &m.imr_interface) &&
               ::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m) == 0;
    }

private:
    OwnedSocket owned_;
    SOCKET socket_;  // owned_'s
    uint16_t port_;
};

}  // namespace

std::vector<InterfaceAddress> NetworkInterfaces() {
    std::vector<InterfaceAddress> found;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // 16384 bytes is the first guess; on ERROR_BUFFER_OVERFLOW the call stores the size it needs
    // in size and the buffer grows to it, for at most three attempts.
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Any other failure, or an overflow still after three attempts, gives an empty list.
    if (rc != NO_ERROR) return found;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        // Adapters that are not up, and the software loopback, are skipped, as on POSIX.
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const in_addr address = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr;
            const unsigned prefix = u->OnLinkPrefixLength;
            const uint32_t mask = prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
            in_addr broadcast{};
            broadcast.s_addr = htonl(ntohl(address.s_addr) | ~mask);
            // A prefix of 31 or 32 leaves no broadcast address, so broadcast is empty for those.
            found.push_back({Dotted(address), prefix < 31 ? Dotted(broadcast) : std::string(),
                             a->AdapterName ? a->AdapterName : "", static_cast<int>(prefix)});
        }
    }
    return found;
}

std::unique_ptr<DatagramSocket> DatagramSocket::Open(uint16_t port) {
    if (!WinsockReady()) return nullptr;
    OwnedSocket s(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!s) return nullptr;
    const BOOL on = TRUE;
    ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // With port 0 the system picks a free port, and getsockname reads it back for port().
    int size = sizeof local;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return nullptr;
    return std::make_unique<WinsockDatagramSocket>(std::move(s), ntohs(local.sin_port));
}

}  // namespace qv::platform
