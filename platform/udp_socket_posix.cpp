/*
 * Implements udp::Socket over a POSIX datagram descriptor and lists the machine's IPv4 interfaces.
 * Addresses and ports stay host-order numbers and are converted with htonl and htons only at each
 * system call, then back with ntohl and ntohs on receipt. SendTo retries on EINTR, while
 * WaitReadable and ReceiveFrom hand the interruption back to the caller.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/datagram.h"
#include "platform/owned.h"
#include "platform/udp_socket.h"

namespace qv::platform {

namespace {

std::string Dotted(in_addr a) { return udp::DottedAddress(ntohl(a.s_addr)); }

class PosixUdpSocket final : public udp::Socket {
public:
    PosixUdpSocket(Descriptor fd, uint16_t port) : fd_(std::move(fd)), port_(port) {}
    uint16_t port() const override { return port_; }

    bool SetMulticastInterface(uint32_t address) override {
        in_addr via{};
        via.s_addr = htonl(address);
        return ::setsockopt(fd_.get(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0;
    }

    bool JoinGroup(uint32_t group, uint32_t interface_address) override {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(group);
        m.imr_interface.s_addr = htonl(interface_address);
        return ::setsockopt(fd_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }

    bool SendTo(uint32_t address, uint16_t port, const uint8_t* bytes, size_t size) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(address);
        for (;;) {
            const ssize_t n =
                ::sendto(fd_.get(), bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (n < 0 && errno == EINTR) continue;
            // A partly sent datagram counts as not sent: only a return equal to size is success.
            return n == static_cast<ssize_t>(size);
        }
    }

    Wait WaitReadable(int timeout_ms) override {
        pollfd p{fd_.get(), POLLIN, 0};
        const int rc = ::poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) return Wait::kInterrupted;
        // A time-out (rc of 0) and any poll failure other than EINTR both give kNothing.
        return rc > 0 ? Wait::kReadable : Wait::kNothing;
    }

    Received ReceiveFrom(uint8_t* buffer, size_t capacity, size_t* size, uint32_t* from,
                         uint16_t* from_port) override {
        sockaddr_in sender{};
        socklen_t sender_size = sizeof sender;
        const ssize_t n =
            ::recvfrom(fd_.get(), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
        if (n < 0) {
            // A refusal here is the ICMP answer to an earlier send, not a fault of this socket.
            return errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED ? Received::kAgain : Received::kFailed;
        }
        *size = static_cast<size_t>(n);
        *from = ntohl(sender.sin_addr.s_addr);
        *from_port = ntohs(sender.sin_port);
        return Received::kDatagram;
    }

private:
    Descriptor fd_;
    uint16_t port_;
};

}  // namespace

std::unique_ptr<udp::Socket> udp::Socket::Open(uint16_t port) {
    Descriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return nullptr;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // getsockname reads the bound address back, so a requested port of 0 becomes the port the
    // system picked.
    socklen_t size = sizeof local;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return nullptr;
    return std::make_unique<PosixUdpSocket>(std::move(fd), ntohs(local.sin_port));
}

std::vector<InterfaceAddress> NetworkInterfaces() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        // Only IPv4 addresses of interfaces that are up and not loopback are kept. An interface
        // with several IPv4 addresses gives one entry for each.
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        InterfaceAddress entry;
        entry.address = Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            entry.broadcast = Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
        entry.name = i->ifa_name ? i->ifa_name : "";
        if (i->ifa_netmask) {
            const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
            entry.prefix = __builtin_popcount(mask);
        }
        found.push_back(entry);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace qv::platform
