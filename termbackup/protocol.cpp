/*
 * Encodes and decodes the frames and payloads of the terminal protocol. SendFrame writes a 12-byte
 * header, the payload and a CRC-32 of both. ReceiveFrame reads the same three parts, rejecting a
 * foreign header or an oversized length before it allocates and a wrong CRC after, and reports why
 * through a status code. PayloadWriter appends little-endian 32-bit numbers and length-prefixed
 * byte strings, and PayloadReader takes them back in the same order, latching failure at the first
 * read that overruns.
 */
#include "termbackup/protocol.h"

#include <algorithm>
#include <cstring>

namespace qv::term {

namespace {

// Two bytes "QT", a version byte, a kind byte, a 16-bit sequence, a 16-bit command and a 32-bit
// payload length make 2+1+1+2+2+4 = 12.
constexpr size_t kHeaderSize = 12;

// The least significant byte goes first, so 0x1234 is written as 34 12.
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A closed stream and a stream error both count as a lost line; the return after the switch covers
// values outside the enum's four.
int32_t StatusOf(platform::StreamResult r) {
    switch (r) {
        case platform::StreamResult::kOk: return kOk;
        case platform::StreamResult::kTimeout: return kErrorTimeout;
        case platform::StreamResult::kClosed: return kErrorLineLost;
        case platform::StreamResult::kError: return kErrorLineLost;
    }
    return kErrorLineLost;
}

}  // namespace

// kOk has no words either and falls to the empty default.
const char* StatusMeaning(int32_t code) {
    switch (code) {
        case kErrorConnect: return "the terminal could not be reached";
        case kErrorTimeout: return "no answer before the deadline";
        case kErrorLineLost: return "the connection ended during an exchange";
        case kErrorProtocol: return "a damaged or foreign frame";
        case kErrorPassword: return "the connection password was refused";
        case kErrorRefused: return "the terminal refused the operation";
        case kErrorNoData: return "no such user, template or record";
        case kErrorArgument: return "an argument out of range";
        case kErrorFile: return "the data file could not be read or written";
        case kErrorDamagedFile: return "the data file is cut, damaged or of another format";
        case kErrorNotConnected: return "no connection is open";
        case kErrorUnknownCommand: return "the terminal does not know the command";
        case kErrorMachine: return "the request named another machine number";
        default: return "";
    }
}

// The bits go out unchanged, so -1 is sent as FF FF FF FF, and the reader's I32 turns that back
// into -1.
PayloadWriter& PayloadWriter::I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }

PayloadWriter& PayloadWriter::U32(uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    data_.insert(data_.end(), b, b + 4);
    return *this;
}

PayloadWriter& PayloadWriter::Text(const std::string& utf8) { return Bytes(utf8.data(), utf8.size()); }

// A byte string is its count as a U32 followed by the bytes; Text uses the same form, so "ab"
// becomes 02 00 00 00 61 62.
PayloadWriter& PayloadWriter::Bytes(const void* data, size_t size) {
    U32(static_cast<uint32_t>(size));
    const auto* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + size);
    return *this;
}

bool PayloadReader::U32(uint32_t* v) {
    // Assigning false to ok_ and returning it latches the failure, so every later read stops at
    // this check even when bytes remain.
    if (!ok_ || e_ - p_ < 4) return ok_ = false;
    *v = GetU32(p_);
    p_ += 4;
    return true;
}

bool PayloadReader::I32(int32_t* v) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
}

bool PayloadReader::Text(std::string* utf8, uint32_t max) {
    uint32_t n = 0;
    // A count above max or beyond the remaining bytes fails the reader; the four count bytes are
    // then consumed, but no later read succeeds.
    if (!U32(&n) || n > max || static_cast<size_t>(e_ - p_) < n) return ok_ = false;
    utf8->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
}

bool PayloadReader::Bytes(std::vector<uint8_t>* bytes, uint32_t max) {
    uint32_t n = 0;
    if (!U32(&n) || n > max || static_cast<size_t>(e_ - p_) < n) return ok_ = false;
    bytes->assign(p_, p_ + n);
    p_ += n;
    return true;
}

// The count goes first, then size zeroed bytes; a later growth of data_ can move them, which is
// why the pointer holds only until the next call.
uint8_t* PayloadWriter::BytesRoom(uint32_t size) {
    U32(size);
    const size_t at = data_.size();
    data_.resize(at + size);
    return data_.data() + at;
}

// Nothing is copied, because data points into the reader's own buffer.
bool PayloadReader::BytesView(const uint8_t** data, uint32_t* size, uint32_t max) {
    uint32_t n = 0;
    if (!U32(&n) || n > max || static_cast<size_t>(e_ - p_) < n) return ok_ = false;
    *data = p_;
    *size = n;
    p_ += n;
    return true;
}

platform::StreamResult SendFrame(platform::ByteStream& stream, const Frame& frame, std::chrono::milliseconds patience) {
    return SendFrame(stream, frame.response, frame.sequence, frame.command, frame.payload, patience);
}

platform::StreamResult SendFrame(platform::ByteStream& stream, bool response, uint16_t sequence, Command command,
                                 const std::vector<uint8_t>& payload, std::chrono::milliseconds patience) {
    // The frame is built in a buffer the thread keeps (up to a few pieces of data long), so that
    // a transfer of many pieces neither allocates nor clears memory for each.
    constexpr size_t kKept = 2 * kDataPiece + 64;
    thread_local std::vector<uint8_t> kept;
    const size_t total = kHeaderSize + payload.size() + 4;
    std::vector<uint8_t> own;
    std::vector<uint8_t>& bytes = total <= kKept ? kept : own;
    // The kept buffer only grows, and when it is longer than this frame only the first total bytes
    // are sent.
    if (bytes.size() < total) bytes.resize(total);
    bytes[0] = 'Q';
    bytes[1] = 'T';
    bytes[2] = kProtocolVersion;
    // Kind 1 is a request and 2 a response; ReceiveFrame accepts only these two.
    bytes[3] = response ? 2 : 1;
    PutU16(&bytes[4], sequence);
    PutU16(&bytes[6], static_cast<uint16_t>(command));
    PutU32(&bytes[8], static_cast<uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(&bytes[kHeaderSize], payload.data(), payload.size());
    // The CRC covers header and payload and follows them, so an empty payload gives a 16-byte
    // frame with the CRC in bytes 12 to 15.
    PutU32(&bytes[kHeaderSize + payload.size()], Crc32(bytes.data(), kHeaderSize + payload.size()));
    return stream.WriteAll(bytes.data(), total, platform::StreamDeadline::WithoutProgressFor(patience));
}

std::optional<Frame> ReceiveFrame(platform::ByteStream& stream, std::chrono::milliseconds patience, int32_t* status) {
    uint8_t header[kHeaderSize];
    // The patience bounds the time in which no byte comes, not the whole frame.
    auto deadline = platform::StreamDeadline::WithoutProgressFor(patience);
    platform::StreamResult r = stream.ReadExact(header, sizeof header, deadline);
    // The comma expression sets the status and then returns no frame; every failure below uses the
    // same form.
    if (r != platform::StreamResult::kOk) return *status = StatusOf(r), std::nullopt;
    deadline.Progressed();
    // The length is checked against kMaxPayload before the resize below, so a damaged length field
    // cannot cause an allocation above 64 MiB.
    const uint32_t length = GetU32(header + 8);
    if (header[0] != 'Q' || header[1] != 'T' || header[2] != kProtocolVersion || (header[3] != 1 && header[3] != 2) ||
        length > kMaxPayload)
        return *status = kErrorProtocol, std::nullopt;
    Frame frame;
    frame.response = header[3] == 2;
    frame.sequence = GetU16(header + 4);
    // The command is not checked against the enum, so any 16-bit number reaches the caller.
    frame.command = static_cast<Command>(GetU16(header + 6));
    frame.payload.resize(length);
    uint8_t crc[4];
    if ((r = stream.ReadExact(frame.payload.data(), length, deadline)) != platform::StreamResult::kOk)
        return *status = StatusOf(r), std::nullopt;
    deadline.Progressed();
    if ((r = stream.ReadExact(crc, 4, deadline)) != platform::StreamResult::kOk) return *status = StatusOf(r), std::nullopt;
    // The header's CRC is passed as the running value into the payload's, to compare with the one
    // CRC SendFrame took over both in one buffer.
    uint32_t expected = Crc32(header, sizeof header);
    expected = Crc32(frame.payload.data(), frame.payload.size(), expected);
    // A CRC mismatch is reported as a damaged frame, the same as a foreign header.
    if (GetU32(crc) != expected) return *status = kErrorProtocol, std::nullopt;
    *status = kOk;
    return frame;
}

}  // namespace qv::term
