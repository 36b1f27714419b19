// UDP datagrams over IPv4: the name queries and discovery probes of the network tools. Every
// receive has a deadline; addresses are dotted IPv4 texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

struct Datagram {
    std::vector<uint8_t> bytes;
    std::string from;  // the sender's address
    uint16_t from_port = 0;
};

// An IPv4 address of an interface that is up and is not the loopback, with the broadcast
// address of its network (empty when the interface has none).
struct InterfaceAddress {
    std::string address;
    std::string broadcast;
    std::string name;    // the interface's name ("eth0"; on Windows the adapter's name)
    int prefix = 32;     // the length of its network's prefix
};
std::vector<InterfaceAddress> NetworkInterfaces();

class DatagramSocket {
public:
    // A socket bound to every local address on `port` (0: any free port), allowed to send
    // broadcasts; null when it cannot be made.
    static std::unique_ptr<DatagramSocket> Open(uint16_t port = 0);
    virtual ~DatagramSocket() = default;
    virtual uint16_t port() const = 0;
    // Sends one datagram to address:port (a unicast, broadcast or multicast address); a
    // multicast leaves through the interface with the address `interface_address` when given.
    virtual bool SendTo(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes,
                        const std::string& interface_address = {}) = 0;
    // The next datagram, or nothing when none comes before the deadline.
    virtual std::optional<Datagram> Receive(std::chrono::steady_clock::time_point deadline) = 0;
    // Receives what is sent to the multicast group on the interface with the given address.
    virtual bool JoinGroup(const std::string& group, const std::string& interface_address) = 0;
};

}  // namespace qv::platform
