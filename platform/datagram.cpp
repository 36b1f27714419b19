/*
 * Implements DatagramSocket over the udp::Socket layer: Open wraps the socket that
 * udp::Socket::Open gives, and UdpDatagramSocket turns the dotted texts of the interface into
 * 32-bit numbers with ParseAddress and back with DottedAddress, the first part in the top byte. A
 * send parses the destination and, when an interface is given, selects it for multicast first; a
 * receive waits for readability until the deadline, then reads into a full-size buffer and trims
 * it to the datagram.
 */
#include "platform/datagram.h"

#include "platform/udp_socket.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

class UdpDatagramSocket final : public DatagramSocket {
public:
    explicit UdpDatagramSocket(std::unique_ptr<udp::Socket> socket) : socket_(std::move(socket)) {}
    uint16_t port() const override { return socket_->port(); }

    bool SendTo(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes,
                const std::string& interface_address) override {
        uint32_t to = 0;
        if (!udp::ParseAddress(address, &to)) return false;
        if (!interface_address.empty()) {
            uint32_t via = 0;
            if (!udp::ParseAddress(interface_address, &via) || !socket_->SetMulticastInterface(via)) return false;
        }
        return socket_->SendTo(to, port, bytes.data(), bytes.size());
    }

    std::optional<Datagram> Receive(Clock::time_point deadline) override {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The wait is the time left rounded down to milliseconds, 0 once the deadline has
            // passed, so a late call still checks once; an interrupted wait recomputes what is
            // left.
            switch (socket_->WaitReadable(left <= 0 ? 0 : static_cast<int>(left))) {
                case udp::Socket::Wait::kInterrupted: continue;
                case udp::Socket::Wait::kNothing: return std::nullopt;
                case udp::Socket::Wait::kReadable: break;
            }
            Datagram d;
            // 65536 bytes holds any UDP datagram, so none is cut short; the vector is shrunk to
            // the received size below.
            d.bytes.resize(65536);
            size_t size = 0;
            uint32_t from = 0;
            switch (socket_->ReceiveFrom(d.bytes.data(), d.bytes.size(), &size, &from, &d.from_port)) {
                // kAgain goes back to waiting with the time that remains instead of ending the
                // receive.
                case udp::Socket::Received::kAgain: continue;
                case udp::Socket::Received::kFailed: return std::nullopt;
                case udp::Socket::Received::kDatagram: break;
            }
            d.bytes.resize(size);
            d.from = udp::DottedAddress(from);
            return d;
        }
    }

    bool JoinGroup(const std::string& group, const std::string& interface_address) override {
        uint32_t g = 0, via = 0;
        return udp::ParseAddress(group, &g) && udp::ParseAddress(interface_address, &via) &&
               socket_->JoinGroup(g, via);
    }

private:
    std::unique_ptr<udp::Socket> socket_;
};

}  // namespace

bool udp::ParseAddress(const std::string& text, uint32_t* address) {
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
        const size_t start = at;
        unsigned number = 0;
        while (at < text.size() && at - start < 4 && text[at] >= '0' && text[at] <= '9')
            number = number * 10 + static_cast<unsigned>(text[at++] - '0');
        const size_t digits = at - start;
        if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && text[start] == '0')) return false;
        value = value << 8 | number;
    }
    if (at != text.size()) return false;
    *address = value;
    return true;
}

std::string udp::DottedAddress(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::unique_ptr<DatagramSocket> DatagramSocket::Open(uint16_t port) {
    std::unique_ptr<udp::Socket> socket = udp::Socket::Open(port);
    if (!socket) return nullptr;
    return std::make_unique<UdpDatagramSocket>(std::move(socket));
}

}  // namespace qv::platform
