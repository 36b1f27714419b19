/*
 * Implements the POSIX byte streams over non-blocking descriptors. A read or write loops on the
 * system call and, when it would block, waits with poll until the deadline, which restarts
 * whenever bytes move if it was made without progress. One FdStream class serves TCP connections,
 * serial lines and pseudo-terminals alike, differing only in using send with MSG_NOSIGNAL for
 * sockets. Every descriptor is set non-blocking before it is wrapped, since the loops rely on
 * EAGAIN to reach poll; TcpListener accepts loopback connections the same way.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_stream.h"
#include "platform/owned.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The time left for poll in whole milliseconds: 0 once the deadline has passed, and at most
// 1000000 so it fits an int.
int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
}

StreamResult WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int left = MillisLeft(deadline);
        const int rc = ::poll(&p, 1, left);
        // An interrupted poll is retried with the time left recomputed, so signals do not stretch
        // the wait.
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return StreamResult::kError;
        if (rc == 0) return StreamResult::kTimeout;
        if (p.revents & (POLLERR | POLLNVAL)) return StreamResult::kError;
        return StreamResult::kOk;  // readable, writable or hung up (the read then tells)
    }
}

class FdStream final : public ByteStream {
public:
    // A socket is written with send(MSG_NOSIGNAL): a peer that has gone gives an error, never
    // SIGPIPE, which would end the program.
    explicit FdStream(Descriptor fd, bool socket = false) : owned_(std::move(fd)), fd_(owned_.get()), socket_(socket) {}

    // deadline is a copy, so its restarts last only for this call; EAGAIN sends the loop to wait
    // until the descriptor is writable.
    StreamResult WriteAll(const void* data, size_t size, StreamDeadline deadline) override {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const ssize_t n = socket_ ? ::send(fd_, p, size, MSG_NOSIGNAL) : ::write(fd_, p, size);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
                deadline.Progressed();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const StreamResult r = WaitFor(fd_, POLLOUT, deadline.at());
                if (r != StreamResult::kOk) return r;
                continue;
            }
            // A vanished peer maps to kClosed, and other failures to kError.
            return errno == EPIPE || errno == ECONNRESET || errno == EIO ? StreamResult::kClosed : StreamResult::kError;
        }
        return StreamResult::kOk;
    }

    StreamResult ReadExact(void* data, size_t size, StreamDeadline deadline) override {
        auto* p = static_cast<unsigned char*>(data);
        while (size > 0) {
            const ssize_t n = ::read(fd_, p, size);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
                deadline.Progressed();
                continue;
            }
            // A read of 0 bytes is the end of the stream, even when part of size was already read.
            if (n == 0) return StreamResult::kClosed;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const StreamResult r = WaitFor(fd_, POLLIN, deadline.at());
                if (r != StreamResult::kOk) return r;
                continue;
            }
            return errno == ECONNRESET || errno == EIO ? StreamResult::kClosed : StreamResult::kError;
        }
        return StreamResult::kOk;
    }

private:
    Descriptor owned_;
    int fd_;  // owned_'s
    bool socket_;
};

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Only these rates are known; any other gives 0, which makes MakeRaw fail.
speed_t SpeedOf(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return 0;
    }
}

// Sets raw mode with the receiver on and modem control lines ignored; baud 0 keeps the current
// speed, which is how a pseudo-terminal is set up.
bool MakeRaw(int fd, int baud) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (baud > 0) {
        const speed_t speed = SpeedOf(baud);
        if (speed == 0) return false;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

class TcpListener final : public StreamListener {
public:
    TcpListener(Descriptor fd, uint16_t port) : owned_(std::move(fd)), fd_(owned_.get()), port_(port) {}
    uint16_t port() const override { return port_; }
    std::unique_ptr<ByteStream> Accept(std::chrono::milliseconds timeout) override {
        if (WaitFor(fd_, POLLIN, Clock::now() + timeout) != StreamResult::kOk) return nullptr;
        Descriptor fd(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) return nullptr;
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::make_unique<FdStream>(std::move(fd), true);
    }

private:
    Descriptor owned_;
    int fd_;  // owned_'s
    uint16_t port_;
};

}  // namespace

// IPv4 only, using the first address the resolver gives. A connect still in progress is waited on
// until the socket is writable within timeout, and SO_ERROR then tells whether it succeeded.
std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return nullptr;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    address.sin_port = htons(port);
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return nullptr;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || WaitFor(fd.get(), POLLOUT, Clock::now() + timeout) != StreamResult::kOk)
            return nullptr;
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) return nullptr;
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<FdStream>(std::move(fd), true);
}

std::unique_ptr<ByteStream> OpenSerial(const std::string& device, int baud) {
    Descriptor fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || !MakeRaw(fd.get(), baud)) return nullptr;
    ::tcflush(fd.get(), TCIOFLUSH);  // an answer left over from an earlier session is not read as this one's
    return std::make_unique<FdStream>(std::move(fd));
}

std::unique_ptr<StreamListener> StreamListener::ListenLoopback(uint16_t port) {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return nullptr;
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0)
        return nullptr;
    socklen_t len = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &len);
    // Made non-blocking after listen, so Accept's accept4 returns at once instead of waiting when
    // no connection is pending.
    NonBlocking(fd.get());
    return std::make_unique<TcpListener>(std::move(fd), ntohs(address.sin_port));
}

std::unique_ptr<ByteStream> OpenPseudoTerminal(std::string* slave_path) {
    Descriptor fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // grantpt and unlockpt must succeed before the slave side can be opened; raw mode lets bytes
    // pass unchanged.
    if (!fd || ::grantpt(fd.get()) != 0 || ::unlockpt(fd.get()) != 0 || !MakeRaw(fd.get(), 0)) return nullptr;
    char name[128];
    if (::ptsname_r(fd.get(), name, sizeof name) != 0) return nullptr;
    *slave_path = name;
    NonBlocking(fd.get());
    return std::make_unique<FdStream>(std::move(fd));
}

std::string SerialPortDevice(int port) {
    const std::string variable = "QV_COM" + std::to_string(port);
    // Port 1 gives the value of QV_COM1 when that variable is set and not empty, else /dev/ttyS0.
    if (const char* device = std::getenv(variable.c_str()); device && *device) return device;
    return "/dev/ttyS" + std::to_string(port - 1);
}

}  // namespace qv::platform
