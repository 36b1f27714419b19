// The protocol between the terminal control and a terminal (see docs/terminal-protocol.md).
//
// Every message is one frame: "QT", the version, the kind (request or response), a sequence
// number, the command, the payload length, the payload and a CRC-32 of all that precedes it.
// Numbers are little-endian; texts are a 32-bit length and UTF-8 bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "termbackup/crc32.h"

namespace qv::term {

inline constexpr uint8_t kProtocolVersion = 1;
inline constexpr uint32_t kMaxPayload = 64u << 20;  // 64 MiB, room for a whole data backup
// The patience of a send or a receive bounds the time in which no byte moves, not the whole
// exchange: a frame of a megabyte crosses a 9600-baud line, as much as the line takes at a time,
// while a terminal that stops answering is noticed within the patience.

enum class Command : uint16_t {
    kHello = 1,             // password, machine -> (status)
    kFirmwareVersion = 2,   // -> text
    kSerialNumber = 3,      // -> text
    kProductCode = 4,       // -> text
    kDeviceTime = 5,        // -> year, month, day, hour, minute, second
    kDeviceStatus = 6,      // counter -> value
    kReadAllUsers = 7,      // -> count, then per user: enroll, name, password, privilege, enabled
    kReadTemplate = 8,      // enroll, finger -> bytes
    kWriteUserInfo = 9,     // enroll, name, password, privilege, enabled
    kSetEnrollData = 10,    // enroll, finger, bytes
    kSetDeviceEnabled = 11, // flag
    kPrepareDisconnect = 12,
    kBackupData = 13,       // -> the terminal's data as a blob
    kRestoreData = 14,      // blob
    kEcho = 15,             // bytes -> the same bytes (a plain transfer, for measurements)
    kTemplatesOfUsers = 16, // count, enroll numbers -> count, then enroll, finger, bytes each
    kFetch = 17,            // size -> that many bytes (a plain transfer from the terminal)
    kSink = 18,             // bytes -> nothing (a plain transfer to the terminal)
    // The terminal's data in pieces, for a terminal of any size.
    kDataBackupBegin = 19,  // -> size, CRC-32 of the data (the terminal holds a snapshot)
    kDataBackupPiece = 20,  // offset, length (at most kDataPiece) -> bytes of the snapshot
    kDataRestoreBegin = 21, // size, CRC-32 -> (the terminal starts collecting)
    kDataRestorePiece = 22, // bytes, appended in order
    kDataRestoreEnd = 23,   // -> (size and CRC checked, then the data taken whole)
    // Users with their templates, as kWriteUserInfo and kSetEnrollData for each would write them:
    // count, then per user: enroll, name, password, privilege, enabled, template count, then
    // finger and bytes per template -> count, then per user: its status, template count, and
    // each template's status.
    kWriteUsers = 24,
};

// The most users one kWriteUsers request carries.
inline constexpr uint32_t kMostUsersWritten = 64;

// The largest piece of the terminal's data one exchange moves.
inline constexpr uint32_t kDataPiece = 1u << 20;

// Status codes of responses; they are also what GetLastErrorCode reports.
enum Status : int32_t {
    kOk = 0,
    kErrorConnect = -201,       // the terminal could not be reached
    kErrorTimeout = -202,       // no answer before the deadline
    kErrorLineLost = -203,      // the connection ended during an exchange
    kErrorProtocol = -204,      // a damaged or foreign frame
    kErrorPassword = -205,      // the connection password was refused
    kErrorRefused = -206,       // the terminal refused the operation
    kErrorNoData = -207,        // no such user, template or record
    kErrorArgument = -208,      // an argument out of range
    kErrorFile = -209,          // the data file could not be read or written
    kErrorDamagedFile = -210,   // the data file is cut, damaged or of another format
    kErrorNotConnected = -211,  // no connection is open
    kErrorUnknownCommand = -212,
    kErrorMachine = -213,       // the request named another machine number
};

// What a status code means, in words ("the terminal could not be reached"); empty for a code
// that is not one of the above.
const char* StatusMeaning(int32_t code);

// Builds a payload.
class PayloadWriter {
public:
    PayloadWriter& I32(int32_t v);
    PayloadWriter& U32(uint32_t v);
    PayloadWriter& Text(const std::string& utf8);
    PayloadWriter& Bytes(const void* data, size_t size);
    PayloadWriter& Bytes(const std::vector<uint8_t>& b) { return Bytes(b.data(), b.size()); }
    // Room for `size` bytes in all, when it is known: a large payload then grows without copies.
    PayloadWriter& Reserve(size_t size) {
        data_.reserve(size);
        return *this;
    }
    // Counted bytes whose `size` the caller writes at the pointer returned (valid until the next
    // call), without a copy of its own.
    uint8_t* BytesRoom(uint32_t size);
    // Empty again, keeping its room for the next payload of a loop.
    void Clear() { data_.clear(); }
    const std::vector<uint8_t>& data() const { return data_; }
    std::vector<uint8_t>& data() { return data_; }

private:
    std::vector<uint8_t> data_;
};

// Reads a payload; every read fails (and the reader stays failed) past the end.
class PayloadReader {
public:
    PayloadReader(const uint8_t* data, size_t size) : p_(data), e_(data + size) {}
    explicit PayloadReader(const std::vector<uint8_t>& v) : PayloadReader(v.data(), v.size()) {}
    bool I32(int32_t* v);
    bool U32(uint32_t* v);
    bool Text(std::string* utf8, uint32_t max = 1u << 20);
    bool Bytes(std::vector<uint8_t>* bytes, uint32_t max = kMaxPayload);
    // The same bytes left where they are: valid while the payload is.
    bool BytesView(const uint8_t** data, uint32_t* size, uint32_t max = kMaxPayload);
    bool ok() const { return ok_; }
    bool at_end() const { return p_ == e_; }

private:
    const uint8_t* p_;
    const uint8_t* e_;
    bool ok_ = true;
};

struct Frame {
    bool response = false;
    uint16_t sequence = 0;
    Command command = Command::kHello;
    std::vector<uint8_t> payload;
};

// Sends one frame; false when the stream failed.
platform::StreamResult SendFrame(platform::ByteStream& stream, const Frame& frame, std::chrono::milliseconds patience);
// The same for a frame whose payload lies elsewhere.
platform::StreamResult SendFrame(platform::ByteStream& stream, bool response, uint16_t sequence, Command command,
                                 const std::vector<uint8_t>& payload, std::chrono::milliseconds patience);
// Receives one frame; `status` tells why when there is none (timeout, line lost, damage).
std::optional<Frame> ReceiveFrame(platform::ByteStream& stream, std::chrono::milliseconds patience, int32_t* status);

}  // namespace qv::term
