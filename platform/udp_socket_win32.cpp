/*
 * Implements the udp::Socket interface on Winsock IPv4 datagram sockets, and lists the machine's
 * IPv4 interface addresses. udp::Socket::Open starts Winsock, binds a socket to every local
 * address and wraps it in WinsockUdpSocket. That object owns the socket through OwnedSocket, so
 * the socket is closed when the object is destroyed. Callers pass and get addresses and ports in
 * host byte order, and each method converts to network order only at the Winsock call.
 * NetworkInterfaces reports each IPv4 unicast address of the adapters that are up and not
 * loopback, with its broadcast address and prefix length.
 */
#include "platform/winsock_win32.h"
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/datagram.h"
#include "platform/udp_socket.h"

namespace qv::platform {

namespace {

// Converts the network-order address to host order first, because udp::DottedAddress takes the
// host-order form that every other method here uses.
std::string Dotted(in_addr a) { return udp::DottedAddress(ntohl(a.s_addr)); }

class WinsockUdpSocket final : public udp::Socket {
public:
    // The port given is the one bind actually produced, read back in Open, not necessarily the one
    // that was asked for.
    WinsockUdpSocket(OwnedSocket s, uint16_t port) : socket_(std::move(s)), port_(port) {}
    uint16_t port() const override { return port_; }

    bool SetMulticastInterface(uint32_t address) override {
        in_addr via{};
        via.s_addr = htonl(address);
        // IP_MULTICAST_IF chooses the local interface, given by its host-order address, through
        // which outgoing multicast datagrams leave.
        return ::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&via),
                            sizeof via) == 0;
    }

    bool JoinGroup(uint32_t group, uint32_t interface_address) override {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(group);
        m.imr_interface.s_addr = htonl(interface_address);
        // Joins the group only on the interface with the given address; an interface address of 0
        // (INADDR_ANY) lets the system choose the interface.
        return ::setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m),
                            sizeof m) == 0;
    }

    bool SendTo(uint32_t address, uint16_t port, const uint8_t* bytes, size_t size) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(address);
        const int n = ::sendto(socket_.get(), reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // sendto gives SOCKET_ERROR (-1) on failure, which never equals a size, so true means that
        // the whole datagram was accepted in one call.
        return n == static_cast<int>(size);
    }

    Wait WaitReadable(int timeout_ms) override {
        WSAPOLLFD p{socket_.get(), POLLRDNORM, 0};
        // WSAPoll returns 0 on timeout and SOCKET_ERROR on failure, and both come back as
        // kNothing; a negative timeout_ms waits without limit.
        return ::WSAPoll(&p, 1, timeout_ms) > 0 ? Wait::kReadable : Wait::kNothing;
    }

    Received ReceiveFrom(uint8_t* buffer, size_t capacity, size_t* size, uint32_t* from,
                         uint16_t* from_port) override {
        sockaddr_in sender{};
        int sender_size = sizeof sender;
        const int n = ::recvfrom(socket_.get(), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_size);
        // The out-parameters are written only when a datagram arrived; on kAgain or kFailed they
        // keep whatever the caller had in them.
        if (n == SOCKET_ERROR) {
            // An ICMP "port unreachable" of an earlier send shows up here on Windows.
            return ::WSAGetLastError() == WSAECONNRESET ? Received::kAgain : Received::kFailed;
        }
        *size = static_cast<size_t>(n);
        *from = ntohl(sender.sin_addr.s_addr);
        *from_port = ntohs(sender.sin_port);
        return Received::kDatagram;
    }

private:
    OwnedSocket socket_;
    uint16_t port_;
};

}  // namespace

std::unique_ptr<udp::Socket> udp::Socket::Open(uint16_t port) {
    if (!WinsockReady()) return nullptr;
    OwnedSocket s(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!s) return nullptr;
    // SO_BROADCAST lets SendTo reach broadcast addresses, and SO_REUSEADDR lets another socket
    // bind the same port as well; the results of both calls are not checked.
    const BOOL on = TRUE;
    ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    int size = sizeof local;
    // getsockname reads back the bound address. With port 0 the system picks a free port, and that
    // port is the one port() reports.
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return nullptr;
    return std::make_unique<WinsockUdpSocket>(std::move(s), ntohs(local.sin_port));
}

std::vector<InterfaceAddress> NetworkInterfaces() {
    std::vector<InterfaceAddress> found;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the size it needs into size, so the
    // next pass resizes the buffer to that. After three passes, or on any other error, an empty
    // list is returned.
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return found;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const in_addr address = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr;
            const unsigned prefix = u->OnLinkPrefixLength;
            const uint32_t mask = prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
            in_addr broadcast{};
            broadcast.s_addr = htonl(ntohl(address.s_addr) | ~mask);
            // A /31 or /32 has no broadcast address, so an empty string stands in that place; a
            // null adapter name also becomes an empty string.
            found.push_back({Dotted(address), prefix < 31 ? Dotted(broadcast) : std::string(),
                             a->AdapterName ? a->AdapterName : "", static_cast<int>(prefix)});
        }
    }
    return found;
}

}  // namespace qv::platform
