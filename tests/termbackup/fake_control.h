// A terminal control for the tests of the tool's handlers: it records every call and answers
// from a script.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "termbackup/protocol.h"
#include "termbackup/terminal_control.h"

namespace qv::test {

using term::kFalse;
using term::kTrue;
using term::TBool;

// Logs each call that acts on the terminal in calls, as its name and decimal arguments, and
// answers every call from its public fields. Reads of texts, times, counters, users and templates
// are answered but not logged. last_no_data is the one state the failure methods share:
// GetLastErrorCode, NoTemplateAfterFalseRead and UserListEnded all read it, so a test sees the
// outcome of the latest failing read.
class FakeControl final : public term::ITerminalControl {
public:
    // One scripted terminal user; templates maps a finger number to that finger's bytes, and a
    // finger missing from it reads as no data.
    struct User {
        int32_t enroll;
        std::string name, password;
        int32_t privilege;
        bool enabled;
        std::map<int32_t, std::vector<uint8_t>> templates;
    };

    // One line per logged call, name then arguments separated by spaces, so tests can compare
    // whole sequences between runs.
    std::vector<std::string> calls;
    bool connect_ok = true;
    bool read_all_ok = true;
    bool set_enroll_ok = true;
    bool backup_ok = true, restore_ok = true;
    // The code GetLastErrorCode gives for every failure except a missing template or the end of
    // the user list; UserListEnded also takes a value of kOk here as a finished list.
    int32_t error_code = -7;
    // Names of reads that fail: a Text name, "DeviceTime", or "DeviceStatus" followed by the
    // counter number.
    std::vector<std::string> failing_reads;  // "FirmwareVersion", "DeviceStatus3", ...
    std::vector<User> users;
    // Index of the user GetNextUser hands out next; ReadAllUsers sets it back to 0 so the list can
    // be read again.
    size_t next = 0;

    // Empty when nothing has been logged yet, so a test need not check calls first.
    std::string Last() const { return calls.empty() ? "" : calls.back(); }
    bool Fails(const std::string& what) const {
        for (const auto& f : failing_reads)
            if (f == what) return true;
        return false;
    }
    // N and W convert through the platform code page, so logged text and scripted names are narrow
    // strings while the interface takes wide ones.
    static std::string N(const std::u16string& s) { return platform::WideToAnsi(s); }
    static std::u16string W(const std::string& s) { return platform::AnsiToWide(s); }

    TBool GetControlVersion(std::u16string* v) override {
        *v = u"Fake 1.0";
        return kTrue;
    }
    TBool SetConnectionPassword(int32_t p) override {
        calls.push_back("SetConnectionPassword " + std::to_string(p));
        return kTrue;
    }
    TBool ConnectSerial(int32_t port, int32_t machine, int32_t baud) override {
        calls.push_back("ConnectSerial " + std::to_string(port) + " " + std::to_string(machine) + " " +
                        std::to_string(baud));
        // connect_ok decides the serial and the network connection alike.
        return connect_ok ? kTrue : kFalse;
    }
    TBool ConnectNetwork(const std::u16string& address, int32_t port) override {
        calls.push_back("ConnectNetwork " + N(address) + " " + std::to_string(port));
        return connect_ok ? kTrue : kFalse;
    }
    TBool PrepareDisconnect(int32_t m) override {
        calls.push_back("PrepareDisconnect " + std::to_string(m));
        return kTrue;
    }
    TBool SetDeviceEnabled(int32_t m, TBool e) override {
        // The flag is logged as its number, so a true flag shows as kTrue's value, which the tests
        // match as -1.
        calls.push_back("SetDeviceEnabled " + std::to_string(m) + " " + std::to_string(e));
        return kTrue;
    }
    void CloseConnection() override { calls.push_back("CloseConnection"); }
    // The code of the last failure: a finger without a template is "no data", as the real
    // control says; every other failure gives error_code.
    void GetLastErrorCode(int32_t* code) override { *code = last_no_data ? term::kErrorNoData : error_code; }
    // Set by GetNextUser past the last user and by ReadUserTemplate for a known user without that
    // finger. It is cleared when a text, time or counter read fails and at the start of each
    // template read, so it describes only the latest failure.
    bool last_no_data = false;
    // Answers with what followed by " text", for example "SerialNumber text", unless what is
    // listed in failing_reads.
    TBool Text(const char* what, std::u16string* t) {
        if (Fails(what)) return last_no_data = false, kFalse;
        *t = W(std::string(what) + " text");
        return kTrue;
    }
    TBool GetFirmwareVersion(int32_t, std::u16string* t) override { return Text("FirmwareVersion", t); }
    TBool GetSerialNumber(int32_t, std::u16string* t) override { return Text("SerialNumber", t); }
    TBool GetProductCode(int32_t, std::u16string* t) override { return Text("ProductCode", t); }
    TBool GetDeviceTime(int32_t, int32_t* y, int32_t* mo, int32_t* d, int32_t* h, int32_t* mi, int32_t* s) override {
        if (Fails("DeviceTime")) return last_no_data = false, kFalse;
        *y = 2026, *mo = 3, *d = 4, *h = 5, *mi = 6, *s = 7;
        return kTrue;
    }
    TBool GetDeviceStatus(int32_t, int32_t counter, int32_t* value) override {
        if (Fails("DeviceStatus" + std::to_string(counter))) return last_no_data = false, kFalse;
        *value = counter * 10;
        return kTrue;
    }
    // Rewinds the list even when it reports failure; last_no_data is left as it was.
    TBool ReadAllUsers(int32_t) override {
        next = 0;
        return read_all_ok ? kTrue : kFalse;
    }
    TBool GetNextUser(int32_t, int32_t* enroll, std::u16string* name, std::u16string* password, int32_t* privilege,
                      TBool* enabled) override {
        // Running off the end reports no data, which GetLastErrorCode and UserListEnded read as
        // the list's end rather than a failed exchange.
        if (next >= users.size()) return last_no_data = true, kFalse;  // the end of the list
        const User& u = users[next++];
        *enroll = u.enroll, *name = W(u.name), *password = W(u.password), *privilege = u.privilege;
        *enabled = u.enabled ? kTrue : kFalse;
        return kTrue;
    }
    std::vector<std::pair<int32_t, int32_t>> failing_templates;  // enroll, finger: a failed exchange
    // Order matters: a pair in failing_templates fails with error_code even when the user holds
    // that finger, a known user without the finger is no data, and an unknown enroll number is a
    // plain failure. buffer must have room for the whole template, since the copy is bounded only
    // by the template's size.
    TBool ReadUserTemplate(int32_t, int32_t enroll, int32_t finger, uint8_t* buffer, int32_t* length) override {
        last_no_data = false;
        for (const auto& f : failing_templates)
            if (f == std::pair{enroll, finger}) return kFalse;
        for (const auto& u : users)
            if (u.enroll == enroll) {
                const auto t = u.templates.find(finger);
                if (t == u.templates.end()) return last_no_data = true, kFalse;
                std::copy(t->second.begin(), t->second.end(), buffer);
                *length = static_cast<int32_t>(t->second.size());
                return kTrue;
            }
        return kFalse;
    }
    TBool WriteUserInfo(int32_t m, int32_t enroll, const std::u16string& name, const std::u16string& password,
                        int32_t privilege, TBool enabled) override {
        // Name and password are bracketed so an empty one still shows, as "[]".
        calls.push_back("WriteUserInfo " + std::to_string(m) + " " + std::to_string(enroll) + " [" + N(name) + "] [" +
                        N(password) + "] " + std::to_string(privilege) + " " + std::to_string(enabled));
        return write_user_ok ? kTrue : kFalse;
    }
    bool write_user_ok = true;
    TBool SetEnrollData(int32_t, int32_t enroll, int32_t finger, const std::vector<uint8_t>& bytes) override {
        std::string hex;
        // Each byte becomes two upper-case hex digits, and buf holds the two digits and the
        // terminator; bytes 03 00 FF log as "0300FF".
        for (uint8_t b : bytes) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02X", b);
            hex += buf;
        }
        calls.push_back("SetEnrollData " + std::to_string(enroll) + " " + std::to_string(finger) + " " + hex);
        return set_enroll_ok ? kTrue : kFalse;
    }
    TBool BackupData(const std::u16string& f) override {
        calls.push_back("BackupData " + N(f));
        return backup_ok ? kTrue : kFalse;
    }
    TBool RestoreData(const std::u16string& f) override {
        calls.push_back("RestoreData " + N(f));
        return restore_ok ? kTrue : kFalse;
    }
    bool NoTemplateAfterFalseRead() override { return last_no_data; }
    // The list counts as ended after running past the last user, or whenever error_code is set to
    // kOk, whatever the last read was.
    bool UserListEnded(int32_t) override { return last_no_data || error_code == term::kOk; }
    int32_t CommPort() const override { return comm_port; }
    // Logged as "CommPort" with the number, so a port set through IDispatch shows in calls.
    void SetCommPort(int32_t p) override {
        comm_port = p;
        calls.push_back("CommPort " + std::to_string(p));
    }
    int32_t comm_port = 0;
};

}  // namespace qv::test
