/*
 * TerminalControl drives a terminal over a byte stream, which can be a serial port, a TCP
 * connection or a stream the caller hands in. Each request is a frame carrying a command and a
 * 16-bit sequence number, and each answer's payload starts with an I32 status. The Connect methods
 * first drop any earlier line and cached state, then open the stream and send Hello, which carries
 * the password set beforehand. ReadAllUsers fills a user cache that GetNextUser walks and that
 * ReadUserTemplate uses to fetch templates in batches. BackupData and RestoreData move the data in
 * pieces, keeping one request ahead, and store it in a file with a 16-byte header holding its size
 * and CRC.
 */
#include "termbackup/terminal_client.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/utf.h"

namespace qv::term {

namespace {

using Clock = std::chrono::steady_clock;

// Four bytes each for the magic, the version, the payload size and the CRC.
constexpr size_t kFileHeader = 16;
constexpr uint32_t kFileVersion = 1;
constexpr size_t kTemplateBatch = 64;  // users whose templates one exchange fetches

// Texts cross the line as UTF-8, whatever the narrow code page.
std::u16string Utf16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Stores v little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The inverse of PutU32, reading four bytes least significant first.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// An unset, non-numeric, zero or negative value gives 5000 ms: "250" gives 250 ms, and "abc" makes
// strtol return 0, which also gives 5000.
std::chrono::milliseconds TimeoutFromEnvironment() {
    const char* text = std::getenv("QV_TERMINAL_TIMEOUT_MS");
    const long ms = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::milliseconds(ms > 0 ? ms : 5000);
}

}  // namespace

namespace {

// The data file's header: "QVTD", the version, the payload's size and CRC-32.
void PutDataFileHeader(uint8_t* header, uint32_t size, uint32_t crc) {
    // The magic is written without its terminating zero, and the three fields follow at offsets 4,
    // 8 and 12.
    std::memcpy(header, "QVTD", 4);
    PutU32(&header[4], kFileVersion);
    PutU32(&header[8], size);
    PutU32(&header[12], crc);
}

// The size and CRC of a header of this format and version.
bool GetDataFileHeader(const uint8_t* header, uint32_t* size, uint32_t* crc) {
    // The caller must supply at least kFileHeader bytes. Another magic or another version is
    // rejected, and the outputs are then left untouched.
    if (std::memcmp(header, "QVTD", 4) != 0 || GetU32(&header[4]) != kFileVersion) return false;
    *size = GetU32(&header[8]);
    *crc = GetU32(&header[12]);
    return true;
}

}  // namespace

// A 10-byte payload gives a 26-byte file: the header with size 10 and the payload's CRC, then the
// 10 bytes.
std::vector<uint8_t> EncodeDataFile(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> file(kFileHeader + payload.size());
    PutDataFileHeader(file.data(), static_cast<uint32_t>(payload.size()), Crc32(payload.data(), payload.size()));
    // The guard matters: with an empty payload the file holds just 16 bytes, so &file[16] would
    // index past its end.
    if (!payload.empty()) std::memcpy(&file[kFileHeader], payload.data(), payload.size());
    return file;
}

// The status starts as damaged so that every early return reports that, and it becomes kOk only
// once every check has passed.
std::optional<std::vector<uint8_t>> DecodeDataFile(const std::vector<uint8_t>& file, int32_t* status) {
    *status = kErrorDamagedFile;
    uint32_t size = 0, crc = 0;
    if (file.size() < kFileHeader || !GetDataFileHeader(file.data(), &size, &crc)) return std::nullopt;
    // For example, a header announcing 100 bytes rejects a file of 110 bytes as well as one of
    // 120.
    if (file.size() - kFileHeader != size) return std::nullopt;  // cut, or something after it
    std::vector<uint8_t> payload(file.begin() + kFileHeader, file.end());
    // The CRC is taken over the payload alone and compared with the value stored in the header.
    if (Crc32(payload.data(), payload.size()) != crc) return std::nullopt;
    *status = kOk;
    return payload;
}

std::string SerialDeviceOf(int32_t port) { return platform::SerialPortDevice(port); }

// The timeout is read once, here, and every connect, send and receive uses it.
TerminalControl::TerminalControl() : timeout_(TimeoutFromEnvironment()) {}

TerminalControl::~TerminalControl() = default;

// The text is cleared so that an earlier file message never sticks to a later code. Returning
// kFalse lets callers write "return Fail(...)".
TBool TerminalControl::Fail(int32_t code) {
    last_error_ = code;
    last_error_text_.clear();
    return kFalse;
}

// The message reads as the quoted file name, a colon, then the system's text for the error.
TBool TerminalControl::FileFail(const std::string& file, uint32_t error) {
    Fail(kErrorFile);
    last_error_text_ = "\"" + file + "\": " + platform::SystemErrorText(error);
    return kFalse;
}

// A plain round trip. The piece loops call Send and Receive apart so that they can keep one
// request in flight.
std::optional<std::vector<uint8_t>> TerminalControl::Exchange(Command command, const PayloadWriter& request) {
    const auto sequence = Send(command, request);
    if (!sequence) return std::nullopt;
    return Receive(command, *sequence);
}

// Without a line this sets kErrorNotConnected and sends nothing.
std::optional<uint16_t> TerminalControl::Send(Command command, const PayloadWriter& request) {
    if (!stream_) return Fail(kErrorNotConnected), std::nullopt;
    // Only the low 16 bits of the counter go into the frame, and Receive matches the answer
    // against them.
    const uint16_t sequence = ++sequence_;
    // The deadline bounds the time without progress: a long frame on a slow line goes on while
    // its pieces keep coming.
    platform::StreamResult sent = SendFrame(*stream_, false, sequence, command, request.data(), timeout_);
    if (sent != platform::StreamResult::kOk) {
        stream_.reset();  // a line that failed mid-exchange is closed
        // A timeout is reported as such, and any other stream result counts as a lost line.
        return Fail(sent == platform::StreamResult::kTimeout ? kErrorTimeout : kErrorLineLost), std::nullopt;
    }
    return sequence;
}

// Reads frames until one answers this sequence. A line-level failure or a frame out of step closes
// the stream, but an error status from the terminal leaves it open.
std::optional<std::vector<uint8_t>> TerminalControl::Receive(Command command, uint16_t sequence) {
    if (!stream_) return Fail(kErrorNotConnected), std::nullopt;
    int32_t status = kOk;
    std::optional<Frame> answer;
    // Up to 16 stale answers are dropped. The 17th mismatch, or any mismatched frame that is not a
    // response, falls through to the protocol error below.
    for (int skipped = 0;; ++skipped) {
        answer = ReceiveFrame(*stream_, timeout_, &status);
        if (!answer) {
            stream_.reset();
            return Fail(status), std::nullopt;
        }
        // A late answer to an earlier request that timed out is skipped (a few at the most).
        if (answer->response && answer->sequence != sequence && skipped < 16) continue;
        break;
    }
    if (answer->sequence != sequence) {
        stream_.reset();
        return Fail(kErrorProtocol), std::nullopt;
    }
    // A request from the other side, or an answer to another command, means the two ends are out
    // of step.
    if (!answer->response || answer->command != command) {
        stream_.reset();
        return Fail(kErrorProtocol), std::nullopt;
    }
    PayloadReader reader(answer->payload);
    int32_t code = kErrorProtocol;
    // An answer too short to hold a status is a protocol error, but the line stays open here.
    if (!reader.I32(&code)) return Fail(kErrorProtocol), std::nullopt;
    // The terminal's own error code is passed on to the caller as the last error.
    if (code != kOk) return Fail(code), std::nullopt;
    // The last error is cleared only when an answer succeeds.
    last_error_ = kOk;
    std::vector<uint8_t> result = std::move(answer->payload);
    // The 4-byte status is dropped so that callers read only the body, and the I32 read above
    // proved that those bytes are present.
    result.erase(result.begin(), result.begin() + 4);  // the status
    return result;
}

// Answers from this side, with no exchange.
TBool TerminalControl::GetControlVersion(std::u16string* version) {
    *version = Utf16(kControlVersion);
    return kTrue;
}

// Only stored: the next Hello sends it, so it must be set before connecting.
TBool TerminalControl::SetConnectionPassword(int32_t password) {
    password_ = password;
    return kTrue;
}

// Any failure closes the line, including a terminal error status that Receive alone would leave
// open. machine_ changes only on success, and FetchTemplates and the template cache rely on it.
TBool TerminalControl::Hello(int32_t machine) {
    PayloadWriter w;
    w.I32(password_).I32(machine);
    if (!Exchange(Command::kHello, w)) {
        stream_.reset();
        return kFalse;
    }
    machine_ = machine;
    return kTrue;
}

TBool TerminalControl::ConnectSerial(int32_t port, int32_t machine, int32_t baud) {
    // Closing first drops the previous user cache even when the arguments are then rejected.
    CloseConnection();
    if (port < 1) return Fail(kErrorArgument);
    stream_ = platform::OpenSerial(SerialDeviceOf(port), baud);
    if (!stream_) return Fail(kErrorConnect);
    return Hello(machine);
}

// A null stream fails with kErrorConnect after the old connection has been closed.
TBool TerminalControl::ConnectStream(std::unique_ptr<platform::ByteStream> stream, int32_t machine) {
    CloseConnection();
    stream_ = std::move(stream);
    if (!stream_) return Fail(kErrorConnect);
    return Hello(machine);
}

TBool TerminalControl::ConnectNetwork(const std::u16string& address, int32_t port) {
    CloseConnection();
    // The range is checked before the narrowing cast, so a port of 70000 cannot wrap to 4464.
    if (port < 1 || port > 65535) return Fail(kErrorArgument);
    stream_ = platform::ConnectTcp(platform::Utf16ToUtf8(address), static_cast<uint16_t>(port), timeout_);
    if (!stream_) return Fail(kErrorConnect);
    // A network connection always greets machine 1.
    return Hello(1);
}

TBool TerminalControl::PrepareDisconnect(int32_t machine) {
    PayloadWriter w;
    w.I32(machine);
    return Exchange(Command::kPrepareDisconnect, w) ? kTrue : kFalse;
}

TBool TerminalControl::SetDeviceEnabled(int32_t machine, TBool enabled) {
    PayloadWriter w;
    // The flag goes on the line as 0 or 1.
    w.I32(machine).I32(enabled ? 1 : 0);
    return Exchange(Command::kSetDeviceEnabled, w) ? kTrue : kFalse;
}

// Drops the line, the user list and its index, the template cache and the cursors. The last error,
// machine_ and the sequence counter are kept.
void TerminalControl::CloseConnection() {
    stream_.reset();
    users_.clear();
    user_index_.clear();
    templates_.clear();
    next_user_ = fetched_from_ = fetched_until_ = 0;
}

void TerminalControl::GetLastErrorCode(int32_t* code) { *code = last_error_; }

// Shared by the three text getters below: it sends the machine, then decodes one UTF-8 text into
// UTF-16.
TBool TerminalControl::ReadText(Command command, int32_t machine, std::u16string* text) {
    PayloadWriter w;
    w.I32(machine);
    auto answer = Exchange(command, w);
    if (!answer) return kFalse;
    PayloadReader r(*answer);
    std::string utf8;
    if (!r.Text(&utf8)) return Fail(kErrorProtocol);
    *text = Utf16(utf8);
    return kTrue;
}

TBool TerminalControl::GetFirmwareVersion(int32_t machine, std::u16string* text) {
    return ReadText(Command::kFirmwareVersion, machine, text);
}
TBool TerminalControl::GetSerialNumber(int32_t machine, std::u16string* text) {
    return ReadText(Command::kSerialNumber, machine, text);
}
TBool TerminalControl::GetProductCode(int32_t machine, std::u16string* text) {
    return ReadText(Command::kProductCode, machine, text);
}

TBool TerminalControl::GetDeviceTime(int32_t machine, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                                     int32_t* minute, int32_t* second) {
    PayloadWriter w;
    w.I32(machine);
    auto answer = Exchange(Command::kDeviceTime, w);
    if (!answer) return kFalse;
    PayloadReader r(*answer);
    // The six fields are read in this order, and a short answer is a protocol error.
    if (!(r.I32(year) && r.I32(month) && r.I32(day) && r.I32(hour) && r.I32(minute) && r.I32(second)))
        return Fail(kErrorProtocol);
    return kTrue;
}

TBool TerminalControl::GetDeviceStatus(int32_t machine, int32_t counter, int32_t* value) {
    PayloadWriter w;
    // counter picks which status value the terminal returns.
    w.I32(machine).I32(counter);
    auto answer = Exchange(Command::kDeviceStatus, w);
    if (!answer) return kFalse;
    PayloadReader r(*answer);
    return r.I32(value) ? kTrue : Fail(kErrorProtocol);
}

TBool TerminalControl::ReadAllUsers(int32_t machine) {
    PayloadWriter w;
    w.I32(machine);
    auto answer = Exchange(Command::kReadAllUsers, w);
    // The caches and cursors are reset even when the exchange failed, so a stale list never
    // outlives a new request.
    users_.clear();
    user_index_.clear();
    templates_.clear();
    next_user_ = fetched_from_ = fetched_until_ = 0;
    if (!answer) return kFalse;
    PayloadReader r(*answer);
    uint32_t count = 0;
    if (!r.U32(&count)) return Fail(kErrorProtocol);
    for (uint32_t i = 0; i < count; ++i) {
        User u{};
        int32_t enabled = 0;
        if (!(r.I32(&u.enroll) && r.Text(&u.name) && r.Text(&u.password) && r.I32(&u.privilege) && r.I32(&enabled))) {
            users_.clear();
            return Fail(kErrorProtocol);
        }
        u.enabled = enabled != 0;
        // If an enroll number is repeated, the index points at its last entry while users_ keeps
        // both.
        user_index_[u.enroll] = users_.size();
        users_.push_back(std::move(u));
    }
    return kTrue;
}

// The machine argument is ignored. The cursor walks the cached list, gives kErrorNoData at its
// end, and returns to the start only with ReadAllUsers or CloseConnection.
TBool TerminalControl::GetNextUser(int32_t, int32_t* enroll, std::u16string* name, std::u16string* password,
                                   int32_t* privilege, TBool* enabled) {
    if (next_user_ >= users_.size()) return Fail(kErrorNoData);
    const User& u = users_[next_user_++];
    *enroll = u.enroll;
    *name = Utf16(u.name);
    *password = Utf16(u.password);
    *privilege = u.privilege;
    *enabled = u.enabled ? kTrue : kFalse;
    return kTrue;
}

// Fetches the templates of the next batch of listed users in one exchange, so that a backup
// moves its bytes in large frames rather than one round trip per finger.
bool TerminalControl::FetchTemplates(size_t first_user) {
    PayloadWriter w;
    // first_user must be below users_.size(), which the index lookup in ReadUserTemplate ensures.
    // With 150 users, first_user 128 gives count 22.
    const size_t count = std::min(kTemplateBatch, users_.size() - first_user);
    w.I32(machine_).U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) w.I32(users_[first_user + i].enroll);
    auto answer = Exchange(Command::kTemplatesOfUsers, w);
    if (!answer) return false;
    PayloadReader r(*answer);
    uint32_t templates = 0;
    if (!r.U32(&templates)) return Fail(kErrorProtocol), false;
    for (uint32_t i = 0; i < templates; ++i) {
        int32_t enroll = 0, finger = 0;
        std::vector<uint8_t> bytes;
        if (!(r.I32(&enroll) && r.I32(&finger) && r.Bytes(&bytes, kTemplateBufferSize)))
            return Fail(kErrorProtocol), false;
        // Templates are keyed by enroll and finger, so a repeated pair keeps the last bytes
        // received.
        templates_[{enroll, finger}] = std::move(bytes);
    }
    // The window [first_user, first_user + count) is recorded only after the whole answer has been
    // parsed.
    fetched_from_ = first_user;
    fetched_until_ = first_user + count;
    return true;
}

TBool TerminalControl::ReadUserTemplate(int32_t machine, int32_t enroll, int32_t finger, uint8_t* buffer,
                                        int32_t* length) {
    // finger must be 0 to 9, and *length gives the buffer's capacity on entry and receives the
    // count copied.
    if (finger < 0 || finger > 9 || !buffer || !length || *length <= 0) return Fail(kErrorArgument);
    const auto listed = user_index_.find(enroll);
    // The cache is used only for users in the last list and only on the machine that Hello
    // greeted.
    if (listed != user_index_.end() && machine == machine_) {
        // A listed user: its templates come with those of the users after it.
        if (listed->second < fetched_from_ || listed->second >= fetched_until_) {
            templates_.clear();
            if (!FetchTemplates(listed->second)) return kFalse;
        }
        const auto t = templates_.find({enroll, finger});
        if (t == templates_.end() || t->second.empty()) return Fail(kErrorNoData);  // an empty one is none
        // The copy is cut to the buffer: with *length 500 and an 800-byte template, 500 bytes are
        // copied and *length becomes 500.
        const int32_t n = std::min<int32_t>(*length, static_cast<int32_t>(t->second.size()));
        std::memcpy(buffer, t->second.data(), static_cast<size_t>(n));
        *length = n;
        // Set here because no exchange ran to clear the last error.
        last_error_ = kOk;
        return kTrue;
    }
    // Other users and other machines cost one exchange per template.
    PayloadWriter w;
    w.I32(machine).I32(enroll).I32(finger);
    auto answer = Exchange(Command::kReadTemplate, w);
    if (!answer) return kFalse;
    PayloadReader r(*answer);
    std::vector<uint8_t> bytes;
    if (!r.Bytes(&bytes, kTemplateBufferSize)) return Fail(kErrorProtocol);
    if (bytes.empty()) return Fail(kErrorNoData);  // an empty template is none
    const int32_t n = std::min<int32_t>(*length, static_cast<int32_t>(bytes.size()));
    std::memcpy(buffer, bytes.data(), static_cast<size_t>(n));
    *length = n;
    return kTrue;
}

TBool TerminalControl::WriteUserInfo(int32_t machine, int32_t enroll, const std::u16string& name,
                                     const std::u16string& password, int32_t privilege, TBool enabled) {
    PayloadWriter w;
    w.I32(machine).I32(enroll).Text(platform::Utf16ToUtf8(name)).Text(platform::Utf16ToUtf8(password));
    w.I32(privilege).I32(enabled ? 1 : 0);
    // Only the status is checked, and any body is ignored.
    return Exchange(Command::kWriteUserInfo, w) ? kTrue : kFalse;
}

TBool TerminalControl::SetEnrollData(int32_t machine, int32_t enroll, int32_t finger, const std::vector<uint8_t>& bytes) {
    PayloadWriter w;
    // No checks are made here, so the terminal judges finger and bytes.
    w.I32(machine).I32(enroll).I32(finger).Bytes(bytes);
    return Exchange(Command::kSetEnrollData, w) ? kTrue : kFalse;
}

// Sends kMostUsersWritten users per exchange. The result lines up with the input: one code per
// user and one per template, in the order the templates were iterated.
std::vector<UserWritten> TerminalControl::WriteUsers(int32_t machine, const std::vector<UserRecord>& users) {
    std::vector<UserWritten> written(users.size());
    for (size_t first = 0; first < users.size(); first += kMostUsersWritten) {
        const size_t count = std::min<size_t>(kMostUsersWritten, users.size() - first);
        PayloadWriter w;
        w.I32(machine).U32(static_cast<uint32_t>(count));
        for (size_t i = first; i < first + count; ++i) {
            const UserRecord& u = users[i];
            w.I32(u.enroll).Text(platform::Utf16ToUtf8(u.name)).Text(platform::Utf16ToUtf8(u.password));
            w.I32(u.privilege).I32(u.enabled ? 1 : 0).U32(static_cast<uint32_t>(u.templates.size()));
            for (const auto& [finger, bytes] : u.templates) w.I32(finger).Bytes(bytes);
        }
        auto answer = Exchange(Command::kWriteUsers, w);
        // An exchange that failed wrote nothing the tool can count on: each of its users and
        // templates has the exchange's code.
        auto all_failed = [&](int32_t code) {
            for (size_t i = first; i < first + count; ++i) {
                written[i].user = code;
                written[i].templates.assign(users[i].templates.size(), code);
            }
        };
        // A failed batch does not stop the later ones. If the line was closed, they fail with
        // kErrorNotConnected.
        if (!answer) {
            all_failed(last_error_);
            continue;
        }
        PayloadReader r(*answer);
        uint32_t answered = 0;
        // The answer must list exactly as many users as were sent, each with exactly as many
        // template codes. Any mismatch marks the whole batch, overwriting the codes already read.
        bool whole = r.U32(&answered) && answered == count;
        for (size_t i = first; whole && i < first + count; ++i) {
            uint32_t templates = 0;
            whole = r.I32(&written[i].user) && r.U32(&templates) && templates == users[i].templates.size();
            // The code list is sized before reading, so it matches the input even when reading
            // stops early.
            written[i].templates.resize(users[i].templates.size());
            for (uint32_t t = 0; whole && t < templates; ++t) whole = r.I32(&written[i].templates[t]);
        }
        if (!whole) {
            Fail(kErrorProtocol);
            all_failed(kErrorProtocol);
        }
    }
    return written;
}

// The data moves in pieces of at most kDataPiece bytes straight between the line and the file,
// so that a terminal of any size is backed up and restored in bounded memory.
TBool TerminalControl::BackupData(const std::u16string& file) {
    // The opening answer announces the total size and the CRC of the data.
    auto begin = Exchange(Command::kDataBackupBegin, PayloadWriter());
    if (!begin) return kFalse;
    PayloadReader r(*begin);
    uint32_t size = 0, crc = 0;
    if (!r.U32(&size) || !r.U32(&crc)) return Fail(kErrorProtocol);
    // The finished file replaces an older one of that name only once it is whole.
    const std::string name = platform::Utf16ToUtf8(file);
    platform::ReplacementFile out(name);
    uint8_t header[kFileHeader];
    // The header holds the terminal's announced size and CRC, so the file can be checked later by
    // DecodeDataFile or RestoreData.
    PutDataFileHeader(header, size, crc);
    if (!out.Open() || !out.Write(header, sizeof header)) return FileFail(name, out.error());
    // The request for the next piece goes out before the answer to this one is read, so that
    // the terminal makes the next piece while this one is written.
    uint32_t running = 0;
    // asked runs one piece ahead of offset, so at most two piece requests are unanswered at once.
    uint32_t asked = 0;  // bytes requested so far
    std::optional<uint16_t> ahead;
    auto ask = [&]() -> std::optional<uint16_t> {
        // With pieces of P bytes and a size of 2.5P, the requests ask for P at 0, P at P, and 0.5P
        // at 2P.
        const uint32_t length = std::min(kDataPiece, size - asked);
        PayloadWriter w;
        w.U32(asked).U32(length);
        asked += length;
        return Send(Command::kDataBackupPiece, w);
    };
    // When the size is zero, no piece is asked for and the loop does not run.
    if (size > 0 && !(ahead = ask())) return kFalse;
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t length = std::min(kDataPiece, size - offset);
        // The current piece's sequence is saved before ask() replaces ahead with the next one.
        const uint16_t sequence = *ahead;
        if (asked < size && !(ahead = ask())) return kFalse;
        auto answer = Receive(Command::kDataBackupPiece, sequence);
        if (!answer) return kFalse;
        PayloadReader piece(*answer);
        const uint8_t* bytes = nullptr;
        uint32_t got = 0;
        // The view points into the answer, which stays alive for this iteration. Each piece must
        // be exactly the length expected at its offset.
        if (!piece.BytesView(&bytes, &got, kDataPiece) || got != length) return Fail(kErrorProtocol);
        // The CRC is chained across pieces, each result seeding the next call.
        running = Crc32(bytes, got, running);
        if (!out.Write(bytes, got)) return FileFail(name, out.error());
        offset += length;
    }
    if (running != crc) return Fail(kErrorProtocol);  // the pieces are not the data announced
    return out.Commit() ? kTrue : FileFail(name, out.error());
}

TBool TerminalControl::RestoreData(const std::u16string& file) {
    // The file goes over in one pass, its CRC computed on the way. The terminal takes the data
    // only at the end of the restore, which is sent only when the file was whole and undamaged
    // (its size and CRC as its header says): else the terminal keeps what it had.
    const std::string name = platform::Utf16ToUtf8(file);
    // Opens the file through NativePath, which the platform uses for native file names.
    std::ifstream in(platform::NativePath(name), std::ios::binary);
    if (!in)
        return FileFail(name, platform::FileExists(name) ? platform::kErrorAccessDenied : platform::kErrorPathNotFound);
    uint8_t header[kFileHeader];
    uint32_t size = 0, crc = 0;
    // Files shorter than 16 bytes, or with another magic or version, are rejected before the
    // terminal is told anything.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || !GetDataFileHeader(header, &size, &crc))
        return Fail(kErrorDamagedFile);
    PayloadWriter begin;
    begin.U32(size).U32(crc);
    // Tells the terminal the size and CRC to expect.
    if (!Exchange(Command::kDataRestoreBegin, begin)) return kFalse;
    // Each piece goes out before the answer to the one before it is read, so that the terminal
    // takes one piece in while the next is read from the file and sent.
    PayloadWriter w;
    uint32_t running = 0;
    std::optional<uint16_t> unanswered;
    for (uint32_t sent = 0; sent < size;) {
        const uint32_t length = std::min(kDataPiece, size - sent);
        w.Clear();
        // BytesRoom gives room for length bytes in the payload, which the file read below fills
        // directly, with no extra copy.
        uint8_t* piece = w.BytesRoom(length);
        if (!in.read(reinterpret_cast<char*>(piece), length)) {
            // A stream error is reported as a file error, and an early end of file as damage.
            if (in.bad()) return Fail(kErrorFile);
            return Fail(kErrorDamagedFile);  // shorter than its header says
        }
        running = Crc32(piece, length, running);
        const auto sequence = Send(Command::kDataRestorePiece, w);
        if (!sequence) return kFalse;
        // The previous piece's answer is read only after this piece has gone out.
        if (unanswered && !Receive(Command::kDataRestorePiece, *unanswered)) return kFalse;
        unanswered = sequence;
        sent += length;
    }
    // The final piece's answer is still outstanding after the loop.
    if (unanswered && !Receive(Command::kDataRestorePiece, *unanswered)) return kFalse;
    // Nothing may follow the data.
    if (running != crc || in.peek() != std::char_traits<char>::eof()) return Fail(kErrorDamagedFile);
    return Exchange(Command::kDataRestoreEnd, PayloadWriter()) ? kTrue : kFalse;
}

TBool TerminalControl::Echo(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* back) {
    PayloadWriter w;
    // The bytes go out, and the terminal is expected to send back a byte string.
    w.Bytes(bytes);
    auto answer = Exchange(Command::kEcho, w);
    if (!answer) return kFalse;
    PayloadReader r(*answer);
    return r.Bytes(back) ? kTrue : Fail(kErrorProtocol);
}

TBool TerminalControl::Fetch(uint32_t size, std::vector<uint8_t>* bytes) {
    PayloadWriter w;
    // Asks the terminal for size bytes and returns the byte string it answers with.
    w.U32(size);
    auto answer = Exchange(Command::kFetch, w);
    if (!answer) return kFalse;
    PayloadReader r(*answer);
    return r.Bytes(bytes) ? kTrue : Fail(kErrorProtocol);
}

TBool TerminalControl::Sink(const std::vector<uint8_t>& bytes) {
    PayloadWriter w;
    w.Bytes(bytes);
    // Sends the bytes and keeps only the status of the answer.
    return Exchange(Command::kSink, w) ? kTrue : kFalse;
}

}  // namespace qv::term
