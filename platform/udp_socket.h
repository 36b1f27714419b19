// The few calls on an IPv4 UDP socket that the datagram sockets (datagram.cpp) make, one backend
// per system. An address is a number, its first byte the highest ("10.0.0.1" is 0x0A000001);
// nothing here blocks without a time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::platform::udp {

// A dotted IPv4 text ("192.168.1.20": four numbers up to 255, without leading zeros) as an
// address, and back.
bool ParseAddress(const std::string& text, uint32_t* address);
std::string DottedAddress(uint32_t address);

class Socket {
public:
    // Bound to every local address on `port` (0: any free port), allowed to send broadcasts;
    // null when it cannot be made.
    static std::unique_ptr<Socket> Open(uint16_t port);
    virtual ~Socket() = default;

    virtual uint16_t port() const = 0;
    // Multicasts leave through the interface with this address.
    virtual bool SetMulticastInterface(uint32_t address) = 0;
    virtual bool JoinGroup(uint32_t group, uint32_t interface_address) = 0;
    // Sends one datagram whole; false when it did not go.
    virtual bool SendTo(uint32_t address, uint16_t port, const uint8_t* bytes, size_t size) = 0;

    enum class Wait { kReadable, kNothing, kInterrupted };
    // Whether a datagram is there within `timeout_ms` (kNothing also when the wait failed).
    virtual Wait WaitReadable(int timeout_ms) = 0;
    enum class Received { kDatagram, kAgain, kFailed };
    // Takes the next datagram; kAgain for what is no datagram and no failure of the socket (an
    // interruption, a refusal an earlier send drew).
    virtual Received ReceiveFrom(uint8_t* buffer, size_t capacity, size_t* size, uint32_t* from,
                                 uint16_t* from_port) = 0;
};

}  // namespace qv::platform::udp
