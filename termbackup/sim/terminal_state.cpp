/*
 * Simulates a terminal's data in memory: users by enroll number, templates by enroll and finger,
 * attendance records and a clock offset. Seed fills it with synthetic users, and Serialize and
 * Deserialize turn it into one versioned blob and back. Handle answers one command by reading its
 * request payload and writing a response that starts with an I32 status, and it reports through
 * `changed` whether stored data was altered. Piecewise backup and restore share the snapshot, the
 * pieces and `restoring_`, so a client must send Begin, then its pieces, then End.
 */
#include "termbackup/sim/terminal_state.h"

#include <ctime>
#include <random>
#include <utility>

namespace qv::term::sim {

namespace {
// Deserialize rejects any blob whose leading version differs from this one.
constexpr uint32_t kStateVersion = 1;
constexpr int32_t kCapacityUsers = 10000, kCapacityTemplates = 60000, kCapacityRecords = 200000;
// Both Deserialize and SetTemplate hold templates to this size, and Serialize reserves room from
// it.
constexpr size_t kMaxTemplateSize = 2048;  // bytes of one template at the most

// A response that carries only its status code, as Handle sends for errors and for commands with
// nothing to return.
std::vector<uint8_t> Status(int32_t code) {
    PayloadWriter w;
    w.I32(code);
    return std::move(w.data());
}
}  // namespace

// Enroll numbers run from 1 to `users`. Every third user gets a password of 1000 plus its number,
// every fiftieth gets privilege 3, and every seventeenth is disabled; user 51, for example, gets
// password "1051" and is disabled. The same seed always yields the same data.
void TerminalState::Seed(int users, unsigned seed, int template_size, int templates_per_user) {
    std::mt19937 rng(seed);
    for (int i = 1; i <= users; ++i) {
        SimUser u;
        u.name = "User " + std::to_string(i);
        u.password = i % 3 == 0 ? std::to_string(1000 + i) : "";
        u.privilege = i % 50 == 0 ? 3 : 0;
        u.enabled = i % 17 != 0;
        users_[i] = u;
        // When `templates_per_user` is 0 or less, each user gets 1 to 10 fingers drawn from the
        // generator; the loop below stops at finger 9 in either case.
        const int fingers = templates_per_user > 0 ? templates_per_user : 1 + static_cast<int>(rng() % 10);
        for (int f = 0; f < fingers && f < 10; ++f) {
            std::vector<uint8_t> t(static_cast<size_t>(template_size));
            for (auto& b : t) b = static_cast<uint8_t>(rng());
            // Like the templates of real terminals, a synthetic one carries its size in its
            // header (16 bits, little-endian), which a control handed the bytes alone reads.
            if (t.size() >= 2) {
                // With the default size of 512, byte 0 becomes 0x00 and byte 1 becomes 0x02.
                t[0] = static_cast<uint8_t>(t.size() & 0xFF);
                t[1] = static_cast<uint8_t>(t.size() >> 8);
            }
            templates_[{i, f}] = std::move(t);
        }
        // Each user gets exactly one attendance record, with a random offset added to a fixed time
        // and a kind of 0 or 1.
        records_.push_back({i, 1790000000 + static_cast<int64_t>(rng() % 5000000), static_cast<int32_t>(rng() % 2)});
    }
}

std::vector<uint8_t> TerminalState::Serialize() const {
    // Room first: a full terminal's data is a hundred megabytes, made once without copies. The
    // templates count at their largest size (room not written costs no memory), so that only
    // the users are walked twice.
    size_t size = 4 * 5 + 12 * records_.size() + templates_.size() * (4 * 3 + kMaxTemplateSize);
    // Each user adds 20 fixed bytes plus its name and password.
    for (const auto& [enroll, u] : users_) size += 4 * 5 + u.name.size() + u.password.size();
    PayloadWriter w;
    // The field order written here is the order Deserialize reads, and it must stay the same on
    // both sides.
    w.Reserve(size).U32(kStateVersion).U32(static_cast<uint32_t>(users_.size()));
    for (const auto& [enroll, u] : users_)
        w.I32(enroll).Text(u.name).Text(u.password).I32(u.privilege).I32(u.enabled ? 1 : 0);
    w.U32(static_cast<uint32_t>(templates_.size()));
    for (const auto& [key, bytes] : templates_) w.I32(key.first).I32(key.second).Bytes(bytes);
    w.U32(static_cast<uint32_t>(records_.size()));
    for (const auto& r : records_) w.I32(r.enroll).U32(static_cast<uint32_t>(r.time)).I32(r.kind);
    w.U32(static_cast<uint32_t>(static_cast<int32_t>(clock_offset_)));
    return std::move(w.data());
}

// Returns false on a wrong version, a short or malformed blob, a template longer than
// kMaxTemplateSize, or bytes left over at the end. In each of these cases the current state stays
// untouched.
bool TerminalState::Deserialize(const std::vector<uint8_t>& blob) {
    PayloadReader r(blob);
    uint32_t version = 0, count = 0;
    // A blob from a different kStateVersion is refused before anything else is read.
    if (!r.U32(&version) || version != kStateVersion || !r.U32(&count)) return false;
    std::map<int32_t, SimUser> users;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t enroll = 0, enabled = 0;
        SimUser u;
        if (!(r.I32(&enroll) && r.Text(&u.name) && r.Text(&u.password) && r.I32(&u.privilege) && r.I32(&enabled)))
            return false;
        u.enabled = enabled != 0;
        users[enroll] = u;
    }
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> templates;
    if (!r.U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t enroll = 0, finger = 0;
        std::vector<uint8_t> bytes;
        if (!(r.I32(&enroll) && r.I32(&finger) && r.Bytes(&bytes, kMaxTemplateSize))) return false;
        templates[{enroll, finger}] = std::move(bytes);
    }
    std::vector<AttendanceRecord> records;
    if (!r.U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        AttendanceRecord rec{};
        uint32_t t = 0;
        if (!(r.I32(&rec.enroll) && r.U32(&t) && r.I32(&rec.kind))) return false;
        // The time is stored as an unsigned 32-bit value and is widened back to 64 bits here.
        rec.time = t;
        records.push_back(rec);
    }
    uint32_t offset = 0;
    // Trailing bytes after the clock offset count as damage, just as a short blob does.
    if (!r.U32(&offset) || !r.at_end()) return false;
    // Everything read whole: only now does the state change.
    users_ = std::move(users);
    templates_ = std::move(templates);
    records_ = std::move(records);
    clock_offset_ = static_cast<int32_t>(offset);
    return true;
}

// Counts the admins and passwords by walking all users on every call. Indexes 1 to 12 map to the
// counters, and any other index gives -1; index 5 is always 0. With 3 users and 5 templates, index
// 10 gives 60000 − 5 = 59995.
int32_t TerminalState::Counter(int32_t index) const {
    int32_t admins = 0, passwords = 0;
    for (const auto& [enroll, u] : users_) {
        admins += u.privilege > 0;
        passwords += !u.password.empty();
    }
    const auto users = static_cast<int32_t>(users_.size());
    const auto fps = static_cast<int32_t>(templates_.size());
    const auto records = static_cast<int32_t>(records_.size());
    switch (index) {
        case 1: return admins;
        case 2: return users;
        case 3: return fps;
        case 4: return passwords;
        case 5: return 0;
        case 6: return records;
        case 7: return kCapacityTemplates;
        case 8: return kCapacityUsers;
        case 9: return kCapacityRecords;
        case 10: return kCapacityTemplates - fps;
        case 11: return kCapacityUsers - users;
        case 12: return kCapacityRecords - records;
        default: return -1;
    }
}

// Enroll numbers outside 1 to 65534 give kErrorArgument. Any existing user with that number is
// replaced whole, and its templates are kept.
int32_t TerminalState::WriteUser(int32_t enroll, SimUser user) {
    if (enroll < 1 || enroll > 65534) return kErrorArgument;
    users_[enroll] = std::move(user);
    return kOk;
}

// Fingers 0 to 9 are accepted, with 1 to kMaxTemplateSize bytes. The user must already exist, or
// the call returns kErrorNoData; an existing template for that finger is replaced.
int32_t TerminalState::SetTemplate(int32_t enroll, int32_t finger, std::vector<uint8_t> bytes) {
    if (finger < 0 || finger > 9 || bytes.empty() || bytes.size() > kMaxTemplateSize) return kErrorArgument;
    if (users_.find(enroll) == users_.end()) return kErrorNoData;
    templates_[{enroll, finger}] = std::move(bytes);
    return kOk;
}

// Most commands first check the machine number, which is the request's leading I32. The backup,
// restore, transfer-test and disconnect commands skip this check. `changed` is reset first and is
// set only when users, templates or the whole data were replaced.
std::vector<uint8_t> TerminalState::Handle(Command command, const std::vector<uint8_t>& request, bool* changed) {
    *changed = false;
    PayloadReader in(request);
    PayloadWriter out;
    // This reads the request's first I32, so each command's own fields are read after this lambda
    // has run.
    auto machine_ok = [&]() {
        int32_t machine = 0;
        return in.I32(&machine) && machine == machine_;
    };
    switch (command) {
        case Command::kHello: {
            int32_t password = 0, machine = 0;
            if (!in.I32(&password) || !in.I32(&machine)) return Status(kErrorProtocol);
            // A stored password of 0 accepts any password. The password is checked before the
            // machine number, so a wrong password is reported even when the machine number is also
            // wrong.
            if (password_ != 0 && password != password_) return Status(kErrorPassword);
            if (machine != machine_) return Status(kErrorMachine);
            return Status(kOk);
        }
        case Command::kFirmwareVersion:
        case Command::kSerialNumber:
        case Command::kProductCode: {
            if (!machine_ok()) return Status(kErrorMachine);
            const char* text = command == Command::kFirmwareVersion ? "Ver 6.60 Sim 1" :
                               command == Command::kSerialNumber     ? "QVSIM0000001" : "QV-TA-100";
            out.I32(kOk).Text(text);
            return std::move(out.data());
        }
        case Command::kDeviceTime: {
            if (!machine_ok()) return Status(kErrorMachine);
            // The clock offset shifts the host's current time, and the result is broken down as
            // UTC.
            const std::time_t now = std::time(nullptr) + clock_offset_;
            std::tm t{};
            gmtime_r(&now, &t);
            out.I32(kOk).I32(t.tm_year + 1900).I32(t.tm_mon + 1).I32(t.tm_mday).I32(t.tm_hour).I32(t.tm_min).I32(t.tm_sec);
            return std::move(out.data());
        }
        case Command::kDeviceStatus: {
            int32_t index = 0;
            if (!machine_ok()) return Status(kErrorMachine);
            if (!in.I32(&index) || index < 1 || index > 12) return Status(kErrorArgument);
            // The range check above keeps Counter from ever returning -1 here.
            out.I32(kOk).I32(Counter(index));
            return std::move(out.data());
        }
        case Command::kReadAllUsers: {
            if (!machine_ok()) return Status(kErrorMachine);
            out.I32(kOk).U32(static_cast<uint32_t>(users_.size()));
            for (const auto& [enroll, u] : users_)
                out.I32(enroll).Text(u.name).Text(u.password).I32(u.privilege).I32(u.enabled ? 1 : 0);
            return std::move(out.data());
        }
        case Command::kReadTemplate: {
            int32_t enroll = 0, finger = 0;
            if (!machine_ok()) return Status(kErrorMachine);
            if (!in.I32(&enroll) || !in.I32(&finger)) return Status(kErrorProtocol);
            const auto t = templates_.find({enroll, finger});
            if (t == templates_.end()) return Status(kErrorNoData);
            out.I32(kOk).Bytes(t->second);
            return std::move(out.data());
        }
        case Command::kTemplatesOfUsers: {
            uint32_t count = 0;
            if (!machine_ok()) return Status(kErrorMachine);
            // More than 1024 enroll numbers is refused before any of them is read.
            if (!in.U32(&count) || count > 1024) return Status(kErrorArgument);
            std::vector<std::pair<std::pair<int32_t, int32_t>, const std::vector<uint8_t>*>> found;
            for (uint32_t i = 0; i < count; ++i) {
                int32_t enroll = 0;
                if (!in.I32(&enroll)) return Status(kErrorProtocol);
                // Map keys sort by enroll and then by finger, so starting at finger 0 walks every
                // template of this enroll in finger order. An enroll number that appears twice in
                // the request lists its templates twice.
                for (auto t = templates_.lower_bound({enroll, 0}); t != templates_.end() && t->first.first == enroll; ++t)
                    found.emplace_back(t->first, &t->second);
            }
            // The pointers gathered above stay valid because templates_ is not modified while this
            // response is built.
            out.I32(kOk).U32(static_cast<uint32_t>(found.size()));
            for (const auto& [key, bytes] : found) out.I32(key.first).I32(key.second).Bytes(*bytes);
            return std::move(out.data());
        }
        case Command::kWriteUserInfo: {
            int32_t enroll = 0, privilege = 0, enabled = 0;
            SimUser u;
            if (!machine_ok()) return Status(kErrorMachine);
            if (!(in.I32(&enroll) && in.Text(&u.name) && in.Text(&u.password) && in.I32(&privilege) && in.I32(&enabled)))
                return Status(kErrorProtocol);
            u.privilege = privilege;
            u.enabled = enabled != 0;
            const int32_t status = WriteUser(enroll, std::move(u));
            *changed = status == kOk;
            return Status(status);
        }
        case Command::kSetEnrollData: {
            int32_t enroll = 0, finger = 0;
            std::vector<uint8_t> bytes;
            if (!machine_ok()) return Status(kErrorMachine);
            // Up to 1 MiB is read here, so a template longer than kMaxTemplateSize parses but then
            // gets kErrorArgument from SetTemplate.
            if (!(in.I32(&enroll) && in.I32(&finger) && in.Bytes(&bytes, 1u << 20))) return Status(kErrorProtocol);
            const int32_t status = SetTemplate(enroll, finger, std::move(bytes));
            *changed = status == kOk;
            return Status(status);
        }
        case Command::kWriteUsers: {
            // Read whole before anything is written: a damaged request changes nothing.
            struct Entry {
                int32_t enroll = 0;
                SimUser user;
                std::vector<std::pair<int32_t, std::vector<uint8_t>>> templates;
            };
            uint32_t count = 0;
            if (!machine_ok()) return Status(kErrorMachine);
            // A count above kMostUsersWritten is refused before any entry is read.
            if (!in.U32(&count) || count > kMostUsersWritten) return Status(kErrorArgument);
            std::vector<Entry> entries(count);
            for (Entry& e : entries) {
                int32_t privilege = 0, enabled = 0;
                uint32_t templates = 0;
                if (!(in.I32(&e.enroll) && in.Text(&e.user.name) && in.Text(&e.user.password) && in.I32(&privilege) &&
                      in.I32(&enabled) && in.U32(&templates) && templates <= 10))
                    return Status(kErrorProtocol);
                e.user.privilege = privilege;
                e.user.enabled = enabled != 0;
                e.templates.resize(templates);
                for (auto& [finger, bytes] : e.templates)
                    if (!(in.I32(&finger) && in.Bytes(&bytes, 1u << 20))) return Status(kErrorProtocol);
            }
            // The response holds kOk and the count, then one block per entry: the user's status,
            // the number of templates and one status for each template.
            out.I32(kOk).U32(count);
            for (Entry& e : entries) {
                // A refusal set for a single command also applies inside this batch, and a refusal
                // set for command 0 applies to everything. The user is written before its
                // templates, so a refused new user leaves those templates with kErrorNoData.
                const int32_t user = Refused(Command::kWriteUserInfo) ? kErrorRefused : WriteUser(e.enroll, e.user);
                out.I32(user).U32(static_cast<uint32_t>(e.templates.size()));
                for (auto& [finger, bytes] : e.templates) {
                    const int32_t status =
                        Refused(Command::kSetEnrollData) ? kErrorRefused : SetTemplate(e.enroll, finger, std::move(bytes));
                    out.I32(status);
                    *changed = *changed || status == kOk;
                }
                *changed = *changed || user == kOk;
            }
            return std::move(out.data());
        }
        case Command::kSetDeviceEnabled: {
            int32_t flag = 0;
            if (!machine_ok()) return Status(kErrorMachine);
            if (!in.I32(&flag)) return Status(kErrorProtocol);
            // This flag changes no stored data, so `changed` stays false.
            enabled_ = flag != 0;
            return Status(kOk);
        }
        case Command::kPrepareDisconnect:
            return Status(kOk);
        // The whole blob goes into a single response, with no machine check.
        case Command::kBackupData:
            out.I32(kOk).Bytes(Serialize());
            return std::move(out.data());
        case Command::kRestoreData: {
            std::vector<uint8_t> blob;
            if (!in.Bytes(&blob)) return Status(kErrorProtocol);
            // A blob that fails to parse leaves the data as it was and is reported as a damaged
            // file.
            if (!Deserialize(blob)) return Status(kErrorDamagedFile);
            *changed = true;
            return Status(kOk);
        }
        case Command::kDataBackupBegin: {
            // Each Begin takes a fresh snapshot, so the pieces read after it all come from one
            // consistent state.
            backup_snapshot_ = Serialize();
            out.I32(kOk).U32(static_cast<uint32_t>(backup_snapshot_.size()))
                .U32(Crc32(backup_snapshot_.data(), backup_snapshot_.size()));
            return std::move(out.data());
        }
        case Command::kDataBackupPiece: {
            uint32_t offset = 0, length = 0;
            if (!in.U32(&offset) || !in.U32(&length)) return Status(kErrorProtocol);
            // The length is compared with the room left after the offset, so adding the two can
            // never overflow. For example, with a 1000-byte snapshot, offset 900 and length 200 is
            // refused.
            if (length > kDataPiece || offset > backup_snapshot_.size() || length > backup_snapshot_.size() - offset)
                return Status(kErrorArgument);
            out.I32(kOk).Bytes(backup_snapshot_.data() + offset, length);
            // Once the last byte has been sent, the snapshot is released. A piece requested after
            // that, other than an empty one at offset 0, gets kErrorArgument.
            if (offset + length == backup_snapshot_.size()) std::vector<uint8_t>().swap(backup_snapshot_);
            return std::move(out.data());
        }
        case Command::kDataRestoreBegin: {
            // Begin discards any pieces already gathered, so it can start a restore over at any
            // time.
            if (!in.U32(&restore_size_) || !in.U32(&restore_crc_)) return Status(kErrorProtocol);
            restore_pieces_.clear();
            restore_pieces_.reserve(restore_size_);
            restoring_ = true;
            return Status(kOk);
        }
        case Command::kDataRestorePiece: {
            const uint8_t* bytes = nullptr;
            uint32_t size = 0;
            if (!restoring_) return Status(kErrorArgument);
            if (!in.BytesView(&bytes, &size, kDataPiece)) return Status(kErrorProtocol);
            // A piece that would take the total past the announced size is refused and is not
            // appended.
            if (size > restore_size_ - restore_pieces_.size()) return Status(kErrorDamagedFile);
            restore_pieces_.insert(restore_pieces_.end(), bytes, bytes + size);
            return Status(kOk);
        }
        case Command::kDataRestoreEnd: {
            if (!restoring_) return Status(kErrorArgument);
            // The restore is closed before the checks run, so after a failed End the client has to
            // send a new Begin.
            restoring_ = false;
            std::vector<uint8_t> blob;
            blob.swap(restore_pieces_);
            // Whole and undamaged, or the terminal keeps its data.
            if (blob.size() != restore_size_ || Crc32(blob.data(), blob.size()) != restore_crc_ || !Deserialize(blob))
                return Status(kErrorDamagedFile);
            *changed = true;
            return Status(kOk);
        }
        case Command::kFetch: {
            uint32_t size = 0;
            // The 16 bytes kept back leave room in the response for its status and framing within
            // kMaxPayload.
            if (!in.U32(&size) || size > kMaxPayload - 16) return Status(kErrorArgument);
            out.I32(kOk).Bytes(std::vector<uint8_t>(size, 0x5A));
            return std::move(out.data());
        }
        case Command::kSink: {
            std::vector<uint8_t> bytes;
            // The bytes are read only so that a malformed request can be detected, and then they
            // are dropped.
            if (!in.Bytes(&bytes)) return Status(kErrorProtocol);
            return Status(kOk);
        }
        case Command::kEcho: {
            std::vector<uint8_t> bytes;
            if (!in.Bytes(&bytes)) return Status(kErrorProtocol);
            out.I32(kOk).Bytes(bytes);
            return std::move(out.data());
        }
    }
    // A command value that no case handles is answered with kErrorUnknownCommand.
    return Status(kErrorUnknownCommand);
}

}  // namespace qv::term::sim
