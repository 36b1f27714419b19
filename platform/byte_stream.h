// Byte streams to a peer: a TCP connection on loopback or across the network, a serial line,
// or a pseudo-terminal. Every read and write has a deadline, so a dead peer or a cut line never
// blocks a caller for long. The host text of a TCP connection is a numeric address or a name
// resolved by the system; it is never handed to a shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::platform {

enum class StreamResult { kOk, kTimeout, kClosed, kError };

// When a read or a write gives up: at a fixed time, or after a time in which no byte moved (the
// wait starts again whenever bytes move, so a long transfer over a slow line goes on as long as
// the line moves it, and a line that stops is noticed within that time).
class StreamDeadline {
public:
    using Clock = std::chrono::steady_clock;
    StreamDeadline(Clock::time_point at) : at_(at) {}  // NOLINT: a time converts implicitly
    static StreamDeadline WithoutProgressFor(std::chrono::milliseconds patience) {
        StreamDeadline d(Clock::now() + patience);
        d.patience_ = patience;
        d.restarts_ = true;
        return d;
    }
    Clock::time_point at() const { return at_; }
    // Bytes moved: a deadline without progress starts again.
    void Progressed() {
        if (restarts_) at_ = Clock::now() + patience_;
    }

private:
    Clock::time_point at_;
    std::chrono::milliseconds patience_{0};
    bool restarts_ = false;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Writes all `size` bytes before the deadline.
    virtual StreamResult WriteAll(const void* data, size_t size, StreamDeadline deadline) = 0;
    // Reads exactly `size` bytes before the deadline.
    virtual StreamResult ReadExact(void* data, size_t size, StreamDeadline deadline) = 0;
};

// A TCP connection to host:port, made within `timeout`.
std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

// A serial line (or pseudo-terminal) at `baud` bits per second, raw, 8 data bits, no parity,
// one stop bit, no flow control; what was waiting on the line before is dropped.
std::unique_ptr<ByteStream> OpenSerial(const std::string& device, int baud);

// The device of serial port n: \\.\COMn on Windows; on POSIX the device named by the
// environment variable QV_COM<n> (a pseudo-terminal in tests), else /dev/ttyS<n-1>.
std::string SerialPortDevice(int port);

// A listening TCP socket on 127.0.0.1 (port 0 picks a free one).
class StreamListener {
public:
    static std::unique_ptr<StreamListener> ListenLoopback(uint16_t port);
    virtual ~StreamListener() = default;
    virtual uint16_t port() const = 0;
    // The next connection, or null when none comes before `timeout`.
    virtual std::unique_ptr<ByteStream> Accept(std::chrono::milliseconds timeout) = 0;
};

// The master side of a new pseudo-terminal and the path of its slave side.
std::unique_ptr<ByteStream> OpenPseudoTerminal(std::string* slave_path);

}  // namespace qv::platform
