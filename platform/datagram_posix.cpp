/*
 * The POSIX backend of DatagramSocket and NetworkInterfaces on BSD sockets. Open makes an IPv4 UDP
 * socket bound to every local address, reads back the port it got, and hands the descriptor to
 * PosixDatagramSocket, which owns it for its life. SendTo, Receive and JoinGroup parse dotted
 * texts with inet_pton and act through sendto, poll with recvfrom, and setsockopt;
 * NetworkInterfaces walks the getifaddrs list.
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

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string Dotted(in_addr a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool Parse(const std::string& text, in_addr* a) { return ::inet_pton(AF_INET, text.c_str(), a) == 1; }

class PosixDatagramSocket final : public DatagramSocket {
public:
    // fd_ is read from owned_ after owned_ has taken the descriptor, which holds only because
    // owned_ is declared first; with the members swapped, fd_ would come from a moved-from
    // Descriptor.
    PosixDatagramSocket(Descriptor fd, uint16_t port) : owned_(std::move(fd)), fd_(owned_.get()), port_(port) {}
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
                ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0)
                return false;
        }
        for (;;) {
            // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a send interrupted by a
            // signal is retried, and success means the whole datagram went out.
            const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (n < 0 && errno == EINTR) continue;
            return n == static_cast<ssize_t>(bytes.size());
        }
    }

    std::optional<Datagram> Receive(Clock::time_point deadline) override {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            // poll waits the time left in milliseconds, 0 once past the deadline; 0 means nothing
            // arrived in time, and a failure other than EINTR also ends the receive with nothing.
            const int rc = ::poll(&p, 1, left <= 0 ? 0 : static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return std::nullopt;
            Datagram d;
            d.bytes.resize(65536);
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                         &from_size);
            if (n < 0) {
                // These errors end neither the receive nor the wait: the loop polls again with the
                // time left, so a refused earlier send does not hide a later datagram.
                if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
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
               ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }

private:
    Descriptor owned_;
    int fd_;  // owned_'s
    uint16_t port_;
};

}  // namespace

std::vector<InterfaceAddress> NetworkInterfaces() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        InterfaceAddress entry;
        entry.address = Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
        // broadcast stays empty unless the interface is flagged IFF_BROADCAST and reports an
        // address.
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

std::unique_ptr<DatagramSocket> DatagramSocket::Open(uint16_t port) {
    Descriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return nullptr;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // With port 0 the system picks a free port, and getsockname reads it back so that port()
    // reports the real one.
    socklen_t size = sizeof local;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return nullptr;
    return std::make_unique<PosixDatagramSocket>(std::move(fd), ntohs(local.sin_port));
}

}  // namespace qv::platform
