// Byte streams over winsock and over \\.\COMn. Sockets are non-blocking and waited for with
// select(); a serial line is read with timeouts set per call, so that a read returns as soon as
// bytes arrive and gives up at the deadline.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "platform/byte_stream.h"
#include "platform/owned_win32.h"
#include "platform/wide_text.h"
#include "platform/winsock_win32.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

DWORD MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<DWORD>(left);
}

// Waits until the socket can be read (or written); kOk also for a peer that closed, which the
// next receive tells.
StreamResult WaitFor(SOCKET s, bool write, Clock::time_point deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    const DWORD ms = MillisLeft(deadline);
    // Splits the milliseconds into whole seconds and microseconds, so 2500 ms becomes 2 s and
    // 500000 µs.
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    // Winsock ignores select's first argument. The error set also catches a socket whose
    // non-blocking connect failed, and ConnectTcp gives up on that result.
    const int rc = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (rc == SOCKET_ERROR) return StreamResult::kError;
    if (rc == 0) return StreamResult::kTimeout;
    // A socket in the error set counts as closed even when it is also readable or writable.
    if (FD_ISSET(s, &errors)) return StreamResult::kClosed;
    return StreamResult::kOk;
}

// Maps a winsock error after send or recv: the codes that mean the connection is gone become
// kClosed, and any other becomes kError.
StreamResult ResultOf(int error) {
    switch (error) {
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN:
        case WSAENOTCONN:
        case WSAENETRESET: return StreamResult::kClosed;
        default: return StreamResult::kError;
    }
}

// Non-blocking mode makes send, recv and connect return WSAEWOULDBLOCK instead of stalling, so
// every wait goes through WaitFor and its deadline. TCP_NODELAY sends small writes at once instead
// of holding them back to be merged.
void NoDelayNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

class SocketStream final : public ByteStream {
public:
    explicit SocketStream(OwnedSocket s) : owned_(std::move(s)), socket_(owned_.get()) {}

    StreamResult WriteAll(const void* data, size_t size, StreamDeadline deadline) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // Each send takes at most 1 MiB so the length fits send's int: 3 MiB goes out in at
            // least three calls, and send may accept fewer bytes than offered.
            const int chunk = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
            const int n = send(socket_, p, chunk, 0);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
                // Called after every piece that moved; the next wait reads deadline.at() afresh.
                deadline.Progressed();
                continue;
            }
            // Read right after send, before another winsock call can replace it.
            const int error = WSAGetLastError();
            if (n == SOCKET_ERROR && error == WSAEWOULDBLOCK) {
                const StreamResult r = WaitFor(socket_, true, deadline.at());
                if (r != StreamResult::kOk) return r;
                continue;
            }
            return ResultOf(error);
        }
        return StreamResult::kOk;
    }

    StreamResult ReadExact(void* data, size_t size, StreamDeadline deadline) override {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            const int chunk = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
            const int n = recv(socket_, p, chunk, 0);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
                deadline.Progressed();
                continue;
            }
            // recv returns 0 when the peer shut down in order; bytes already read stay in data,
            // but the call reports kClosed.
            if (n == 0) return StreamResult::kClosed;
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                // A peer that closed meanwhile also ends this wait with kOk, and the next recv
                // then returns 0.
                const StreamResult r = WaitFor(socket_, false, deadline.at());
                if (r != StreamResult::kOk) return r;
                continue;
            }
            return ResultOf(error);
        }
        return StreamResult::kOk;
    }

private:
    // Declared before socket_ so it is initialized first: socket_ copies the handle only after the
    // move into owned_.
    OwnedSocket owned_;
    SOCKET socket_;  // owned_'s
};

// Serial stream read and written synchronously, with no OVERLAPPED. Before each piece the port's
// timeouts are set again from what is left of the deadline.
class SerialStream final : public ByteStream {
public:
    explicit SerialStream(OwnedFileHandle h) : owned_(std::move(h)), handle_(owned_.get()) {}

    StreamResult WriteAll(const void* data, size_t size, StreamDeadline deadline) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const DWORD left = MillisLeft(deadline.at());
            // Checked before every piece, so a piece cut short by the write time-out ends on a
            // later pass with kTimeout.
            if (left == 0) return StreamResult::kTimeout;
            // Pieces that the slowest line moves well within a deadline.
            COMMTIMEOUTS t{};
            // A total write time-out with no per-byte multiplier, so one piece may take at most
            // `left` ms.
            t.WriteTotalTimeoutConstant = left;
            SetCommTimeouts(handle_, &t);
            const DWORD chunk = size > 4096 ? 4096 : static_cast<DWORD>(size);
            DWORD n = 0;
            // Any WriteFile failure is reported as kClosed, whatever its error.
            if (!WriteFile(handle_, p, chunk, &n, nullptr)) return StreamResult::kClosed;
            p += n;
            size -= n;
            if (n > 0) deadline.Progressed();
        }
        return StreamResult::kOk;
    }

    StreamResult ReadExact(void* data, size_t size, StreamDeadline deadline) override {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            const DWORD left = MillisLeft(deadline.at());
            if (left == 0) return StreamResult::kTimeout;
            // Returns at once with what has arrived, else waits for the first byte up to `left`.
            COMMTIMEOUTS t{};
            t.ReadIntervalTimeout = MAXDWORD;
            t.ReadTotalTimeoutMultiplier = MAXDWORD;
            // `left` is above 0 and at most 1000000, so the constant stays above zero and below
            // MAXDWORD. Only in that range do the two MAXDWORD values give the
            // return-on-first-byte behaviour.
            t.ReadTotalTimeoutConstant = left;
            SetCommTimeouts(handle_, &t);
            const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
            DWORD n = 0;
            if (!ReadFile(handle_, p, chunk, &n, nullptr)) return StreamResult::kClosed;
            p += n;
            size -= n;
            // When no byte came within `left` ms, n is 0; the loop goes round and returns kTimeout
            // once MillisLeft reaches 0.
            if (n > 0) deadline.Progressed();
        }
        return StreamResult::kOk;
    }

private:
    OwnedFileHandle owned_;
    HANDLE handle_;  // owned_'s
};

class TcpListener final : public StreamListener {
public:
    TcpListener(OwnedSocket s, uint16_t port) : owned_(std::move(s)), socket_(owned_.get()), port_(port) {}
    uint16_t port() const override { return port_; }
    std::unique_ptr<ByteStream> Accept(std::chrono::milliseconds timeout) override {
        // A waiting connection makes the listening socket readable, so accept is called only after
        // one has arrived; a time-out or error gives null.
        if (WaitFor(socket_, false, Clock::now() + timeout) != StreamResult::kOk) return nullptr;
        OwnedSocket s(accept(socket_, nullptr, nullptr));
        if (!s) return nullptr;
        // Accepted sockets get the same setup as connected ones, which SocketStream's wait loops
        // need to keep their deadlines.
        NoDelayNonBlocking(s.get());
        return std::make_unique<SocketStream>(std::move(s));
    }

private:
    OwnedSocket owned_;
    SOCKET socket_;  // owned_'s
    // The port actually bound, as read back by ListenLoopback, which differs from the request when
    // 0 was asked for.
    uint16_t port_;
};

}  // namespace

std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    if (!WinsockReady()) return nullptr;
    ADDRINFOW hints{};
    // IPv4 only, so the first result fits the sockaddr_in copied below; only that first address is
    // tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    if (GetAddrInfoW(Wide(host).c_str(), nullptr, &hints, &found) != 0 || !found) return nullptr;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    FreeAddrInfoW(found);
    // The lookup was given no service, so the port is set here, in network byte order.
    address.sin_port = htons(port);
    OwnedSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return nullptr;
    NoDelayNonBlocking(s.get());
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // One wait of up to `timeout` for writability; a handshake that failed shows in the error
        // set and gives null too.
        if (WSAGetLastError() != WSAEWOULDBLOCK || WaitFor(s.get(), true, Clock::now() + timeout) != StreamResult::kOk)
            return nullptr;
        int error = 0;
        int len = sizeof error;
        // Writability alone does not prove success; SO_ERROR holds the handshake's outcome, which
        // is 0 when it connected.
        getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
        if (error != 0) return nullptr;
    }
    return std::make_unique<SocketStream>(std::move(s));
}

std::unique_ptr<ByteStream> OpenSerial(const std::string& device, int baud) {
    // Share mode 0 opens the port exclusively, and no overlapped flag means synchronous I/O; on
    // every early return below, `owned` closes the handle.
    OwnedFileHandle owned(
        CreateFileW(Wide(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!owned) return nullptr;
    const HANDLE h = owned.get();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's current settings, so fields not set below keep their values; a baud
    // of 0 or less keeps the current rate.
    if (!GetCommState(h, &dcb)) return nullptr;
    if (baud > 0) dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // DTR and RTS are held on, and CTS and DSR are not checked before sending.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // With FALSE, a line error does not abort the reads and writes that follow.
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) return nullptr;
    // Drops bytes left in both driver buffers and cancels pending I/O, so the stream starts empty.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    return std::make_unique<SerialStream>(std::move(owned));
}

std::string SerialPortDevice(int port) { return "\\\\.\\COM" + std::to_string(port); }

std::unique_ptr<StreamListener> StreamListener::ListenLoopback(uint16_t port) {
    if (!WinsockReady()) return nullptr;
    OwnedSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Backlog of 8 pending connections. The socket stays blocking, and Accept waits with select
    // before accepting.
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s.get(), 8) != 0)
        return nullptr;
    int len = sizeof address;
    // Reads back the bound port, so ListenLoopback(0) reports the port the system chose.
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &len);
    return std::make_unique<TcpListener>(std::move(s), ntohs(address.sin_port));
}

std::unique_ptr<ByteStream> OpenPseudoTerminal(std::string*) { return nullptr; }  // none on Windows

}  // namespace qv::platform
