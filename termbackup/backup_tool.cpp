#include "termbackup/backup_tool.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <set>

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "termbackup/profile_file.h"
#include "termbackup/protocol.h"

namespace qv::term {

const char* const kDeviceStatusNames[13] = {
    "",
    "Tatal administrator",
    "Tatal users",
    "Tatal FP",
    "Tatal Password",
    "Tatal manage record",
    "Tatal In and out record",
    "Nominal FP number",
    "Nominal user number",
    "Nominal In and out record number",
    "Remain FP number",
    "Remain user number",
    "Remain In and out record number",
};

namespace {

bool ParseInt(const std::string& text, int32_t* out) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16, ++i;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16, ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16, i += 2;
    }
    if (i >= text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        value = value * base + d;
        // Decimal numbers must fit a signed 32-bit integer; hexadecimal ones its 32 bits.
        if (value > (base == 16 ? 0xFFFFFFFFll : 0x80000000ll)) return false;
    }
    if (base == 10 && !negative && value > 0x7FFFFFFF) return false;
    const auto bits = static_cast<uint32_t>(value);
    *out = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
}

// The window's texts, the status lines and file names are UTF-8; the user backup file holds its
// names and passwords in the system's ANSI code page, as the platform's profile files do.
std::u16string Utf16(const std::string& s) { return platform::Utf8ToUtf16(s); }
std::string Narrow(const std::u16string& s) { return platform::WideToAnsi(s); }

std::string Format(const char* format, int a, int b = 0, int c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// A name or password as one profile value: a control character (a line break above all) would
// break the file's structure, so it is written as a blank.
std::string ProfileValue(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

// The enroll number of a section "Users_<n>" (any case, no leading zeros), or 0.
int32_t UserSection(const std::string& name) {
    if (name.size() < 7 || AsciiLower(name.substr(0, 6)) != "users_") return 0;
    const std::string digits = name.substr(6);
    if (digits.empty() || digits.size() > 5 || digits[0] == '0') return 0;
    int32_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 65534 ? n : 0;
}

}  // namespace

int32_t TextToInt(const std::string& text) {
    int32_t v = 0;
    if (!ParseInt(text, &v)) throw ToolError("'" + text + "' is not a valid integer value");
    return v;
}

int32_t TextToIntOr(const std::string& text, int32_t fallback) {
    int32_t v = 0;
    return ParseInt(text, &v) ? v : fallback;
}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string BytesToHex(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

int HexDigitValue(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    int value;
    if (c >= 'a') value = c - 'a' + 10;
    else if (c >= 'A') value = c - 'A' + 10;
    else if (c >= '0') value = c - '0';
    else value = 0;
    if (value > 15) throw ToolError(std::string("Error of Integer: ") + ch);
    return value;
}

namespace {
// HexDigitValue of every byte, or -1 where it raises its error.
struct DigitTable {
    int8_t v[256];
    DigitTable() {
        for (int c = 0; c < 256; ++c) {
            int value = c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c >= '0' ? c - '0' : 0;
            v[c] = static_cast<int8_t>(value > 15 ? -1 : value);
        }
    }
};
const DigitTable kDigits;
}  // namespace

std::vector<uint8_t> HexToBytes(const std::string& text) {
    std::vector<uint8_t> out(text.size() / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = kDigits.v[p[2 * i]], lo = kDigits.v[p[2 * i + 1]];
        if (hi < 0 || lo < 0) HexDigitValue(static_cast<char>(hi < 0 ? p[2 * i] : p[2 * i + 1]));  // raises
        out[i] = static_cast<uint8_t>(16 * hi + lo);
    }
    return out;
}

BackupTool::BackupTool(ITerminalControl& control, Log log) : control_(control), log_(std::move(log)) {}

int32_t BackupTool::LastError() {
    int32_t code = 0;
    control_.GetLastErrorCode(&code);
    return code;
}

std::string BackupTool::ControlVersion() {
    std::u16string version;
    control_.GetControlVersion(&version);
    return platform::Utf16ToUtf8(version);
}

bool BackupTool::ConnectClick(const std::string& address, const std::string& port, const std::string& baud,
                              const std::string& password) {
    if (connected_) {
        control_.PrepareDisconnect(machine_number_);
        control_.SetDeviceEnabled(machine_number_, kTrue);
        control_.CloseConnection();
        connected_ = false;
        connect_caption_ = "Connect";
        return false;
    }
    machine_number_ = TextToInt(port);
    if (!password.empty()) control_.SetConnectionPassword(TextToInt(password));
    const std::string upper = platform::AsciiUpper(address);
    TBool ok;
    if (upper.compare(0, 3, "COM") == 0) {
        // Only the fourth character counts; a missing one is code 0.
        const int fourth = address.size() > 3 ? static_cast<unsigned char>(address[3]) : 0;
        com_port_number_ = fourth - '0';
        control_.SetCommPort(com_port_number_);
        ok = control_.ConnectSerial(com_port_number_, machine_number_, TextToInt(baud));
    } else {
        ok = control_.ConnectNetwork(Utf16(address), machine_number_);
        machine_number_ = 1;
    }
    if (ok) {
        log_("Device Connected.");
        ShowDeviceInfo();
        connected_ = true;
        connect_caption_ = "Disconnect";
    } else {
        log_(Format("! ConnectDevice ErrorNo.=%d", LastError()));
    }
    log_(" ");
    return connected_;
}

void BackupTool::ShowDeviceInfo() {
    struct TextRead {
        TBool (ITerminalControl::*read)(int32_t, std::u16string*);
        const char* label;
        const char* failure;
    } texts[] = {
        {&ITerminalControl::GetFirmwareVersion, "Firmware Version: ", "! GetFirmwareVersion ErrorNo.=%d"},
        {&ITerminalControl::GetSerialNumber, "Serial Number: ", "! GetSerialNumber ErrorNo.=%d"},
        {&ITerminalControl::GetProductCode, "ProductCode: ", "! GetProductCode ErrorNo.=%d"},
    };
    for (const auto& t : texts) {
        std::u16string text;
        if ((control_.*t.read)(machine_number_, &text))
            log_(t.label + platform::Utf16ToUtf8(text));
        else
            log_(Format(t.failure, LastError()));
    }
    int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (control_.GetDeviceTime(machine_number_, &y, &mo, &d, &h, &mi, &s)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "DeviceTime=%d-%d-%d %d:%d:%d", y, mo, d, h, mi, s);
        log_(buf);
    } else {
        log_(Format("! GetDeviceTime ErrorNo.=%d", LastError()));
    }
    for (int32_t index = 1; index <= 12; ++index) {
        int32_t value = 0;
        if (control_.GetDeviceStatus(machine_number_, index, &value))
            log_(std::string(kDeviceStatusNames[index]) + ": " + std::to_string(value));
        else
            log_(Format("! GetDeviceStatus(%d) ErrorNo.=%d", index, LastError()));
    }
}

void BackupTool::EnabledClick(bool ticked) { control_.SetDeviceEnabled(machine_number_, ticked ? kTrue : kFalse); }

bool BackupTool::BackupUsers(const std::string& file, const UserProgress& progress) {
    // A refused user list leaves an earlier backup of that name as it was.
    if (!control_.ReadAllUsers(machine_number_)) return false;
    int32_t total = 0, users = 0, templates = 0;
    if (progress && !control_.GetDeviceStatus(machine_number_, 2, &total)) total = 0;  // "Tatal users"
    // The file is written beside its final name and replaces an earlier backup only when whole:
    // a failed exchange, a full disk or a killed process leaves the earlier file as it was.
    platform::ReplacementFile out(file);
    if (!out.Open()) throw ToolError("Unable to write to " + file);
    auto put = [&](const std::string& line) {
        if (!out.Write(line) || !out.Write("\r\n")) throw ToolError("Unable to write to " + file);
    };
    int32_t enroll = 0, privilege = 0;
    std::u16string name, password;
    TBool enabled = kFalse;
    while (control_.GetNextUser(machine_number_, &enroll, &name, &password, &privilege, &enabled)) {
        put("[Users_" + std::to_string(enroll) + "]");
        put("Privilege=" + std::to_string(privilege));
        put(std::string("Enabled=") + (enabled ? "1" : "0"));
        put("Name=" + ProfileValue(Narrow(name)));
        put("Password=" + ProfileValue(Narrow(password)));
        for (int32_t finger = 0; finger <= 9; ++finger) {
            uint8_t buffer[kTemplateBufferSize] = {};
            int32_t length = kTemplateBufferSize;
            if (control_.ReadUserTemplate(machine_number_, enroll, finger, buffer, &length)) {
                put("FPT_" + std::to_string(finger) + "=" + BytesToHex(buffer, static_cast<size_t>(length)));
                ++templates;
                continue;
            }
            // No template for this finger, or an exchange that failed: only the first is no loss.
            if (!control_.NoTemplateAfterFalseRead()) {
                log_(Format("! ReadUserTemplate ErrorNo.=%d", LastError()));
                return false;
            }
        }
        ++users;
        if (progress) progress(users, std::max(total, users));
    }
    if (!control_.UserListEnded(machine_number_)) {
        log_(Format("! GetNextUser ErrorNo.=%d", LastError()));  // the list was cut short
        return false;
    }
    if (!out.Commit()) throw ToolError("Unable to write to " + file);
    backed_up_ = {users, templates};
    log_(Format("Backup Users OK: %d users, %d templates.", users, templates));
    return true;
}

// Users a restore hands the control at once.
constexpr size_t kRestoreBatch = 64;

bool BackupTool::RestoreUsers(const std::string& file, const UserProgress& progress) {
    ProfileFile profile(file);
    std::map<int32_t, std::string> users;  // enroll number -> section, in ascending order
    for (const std::string& section : profile.sections())
        if (const int32_t n = UserSection(section)) users.emplace(n, section);
    if (users.empty()) {
        log_("Restore Users: no user section in " + file + ".");
        return false;
    }
    bool all_ok = true;
    int32_t written = 0, templates = 0, refused_users = 0, refused_templates = 0;
    bool stopped = false;
    // Users go to the terminal a batch at a time (the built-in client writes a batch in one
    // exchange); what the restore says of each user is said once its batch is back, in the order
    // of the calls: the user's details, then finger by finger.
    struct Finger {
        int32_t finger;
        int sent;            // the index among the record's templates, -1 when refused here
        size_t bytes = 0;    // the size of one refused here
    };
    std::vector<UserRecord> batch;
    std::vector<std::vector<Finger>> fingers;
    auto flush = [&] {
        if (batch.empty()) return;
        const std::vector<UserWritten> results = control_.WriteUsers(machine_number_, batch);
        for (size_t i = 0; i < batch.size(); ++i) {
            const int32_t n = batch[i].enroll;
            // A refused user is a failure to report; the user's templates are still sent.
            if (results[i].user != 0) {
                log_(Format("WriteUserInfo Fail: User=%d, Error=%d", n, results[i].user));
                all_ok = false;
                ++refused_users;
            } else {
                ++written;
            }
            for (const Finger& f : fingers[i]) {
                if (f.sent < 0) {
                    // No terminal takes it: refused here, before it is sent.
                    log_(Format("SetEnrollData Fail: User=%d,FP=%d, %d bytes (a template holds at most 2048)", n,
                                f.finger, static_cast<int>(f.bytes)));
                    all_ok = false;
                    ++refused_templates;
                } else if (const int32_t code = results[i].templates[static_cast<size_t>(f.sent)]; code == 0) {
                    log_(Format("SetEnrollData OK: User=%d,FP=%d", n, f.finger));
                    ++templates;
                } else {
                    log_(Format("SetEnrollData Fail: User=%d,FP=%d, Error=%d", n, f.finger, code));
                    all_ok = false;
                    ++refused_templates;
                }
            }
        }
        batch.clear();
        fingers.clear();
    };
    int32_t gathered = 0;
    for (const auto& [n, section] : users) {
        if (progress && !progress(gathered, static_cast<int32_t>(users.size()))) {
            stopped = true;
            break;
        }
        const std::map<std::string, std::string> values = profile.Values(section);  // one user at a time
        auto get = [&values](const std::string& key) -> std::optional<std::string> {
            const auto found = values.find(AsciiLower(key));
            if (found == values.end()) return std::nullopt;
            return found->second;
        };
        std::optional<std::string> v;
        UserRecord record;
        record.enroll = n;
        record.privilege = (v = get("Privilege")) ? TextToIntOr(*v, 0) : 0;
        record.enabled = ((v = get("Enabled")) ? TextToIntOr(*v, 1) : 1) != 0 ? kTrue : kFalse;
        std::string password = (v = get("Password")) ? *v : "";
        if (password == "-1") password.clear();
        record.password = profile.Wide(password);
        record.name = profile.Wide((v = get("Name")) ? *v : "");
        std::vector<Finger> user_fingers;
        for (int32_t finger = 0; finger <= 9; ++finger) {
            v = get("FPT_" + std::to_string(finger));
            if (!v || v->empty()) continue;
            std::vector<uint8_t> bytes;
            try {
                bytes = HexToBytes(*v);
            } catch (...) {
                // A template that is no hex stops the restore with its error; what came before
                // it, this user's details and earlier templates among it, is sent first.
                batch.push_back(std::move(record));
                fingers.push_back(std::move(user_fingers));
                flush();
                throw;
            }
            if (bytes.empty()) continue;  // a single digit holds no byte
            if (bytes.size() > static_cast<size_t>(kTemplateBufferSize)) {
                user_fingers.push_back({finger, -1, bytes.size()});
                continue;
            }
            user_fingers.push_back({finger, static_cast<int>(record.templates.size())});
            record.templates.emplace_back(finger, std::move(bytes));
        }
        batch.push_back(std::move(record));
        fingers.push_back(std::move(user_fingers));
        ++gathered;
        if (batch.size() == kRestoreBatch) flush();
    }
    flush();
    // The counts are of what the terminal took; what it refused is said after them.
    std::string counts = Format(stopped ? "Restore Users stopped: %d users, %d templates" : "Restore Users: %d users, %d templates",
                                written, templates);
    if (refused_users || refused_templates)
        counts += Format("; refused: %d users, %d templates", refused_users, refused_templates);
    log_(counts + ".");
    return all_ok && !stopped;
}

bool BackupTool::BackupData(const std::string& file) {
    if (control_.BackupData(Utf16(file))) {
        log_("Backup Data to File: \"" + file + "\" OK.");
        return true;
    }
    log_("CancelOperation Error, Code=" + std::to_string(LastError()));
    if (const std::string why = control_.LastErrorText(); !why.empty()) log_("! " + why);
    return false;
}

bool BackupTool::RestoreData(const std::string& file) {
    if (control_.RestoreData(Utf16(file))) {
        log_("Restore Data from File: \"" + file + "\" OK.");
        return true;
    }
    log_("RestoreData Error, Code=" + std::to_string(LastError()));
    if (const std::string why = control_.LastErrorText(); !why.empty()) log_("! " + why);
    return false;
}

}  // namespace qv::term
