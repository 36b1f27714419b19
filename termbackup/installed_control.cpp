/*
 * Adapts a registered COM control to ITerminalControl by calling its operations through fixed
 * slots of its dual interface. Each operation goes through Call, which checks the thread, clears
 * the COM error info and turns a failed HRESULT into a ToolError with that error's text. The
 * control's own VARIANT_BOOL result comes back as TBool. Texts cross as BSTRs through BstrOf and
 * TextOf, and integers as LONG. Create builds the instance, and every call after it must come from
 * the thread that created it.
 */
#include "termbackup/installed_control.h"

#include <algorithm>
#include <new>

#include "platform/bstr.h"
#include "platform/guid.h"
#include "termbackup/backup_tool.h"

namespace qv::term {

namespace {

// The places of the operations in the dual interface's table.
enum Slot : int {
    // Slot 7 is the first after the three IUnknown and four IDispatch entries, and each later name
    // takes the next slot, so this order must match the interface's: inserting a name shifts every
    // slot after it.
    kGetControlVersion = 7,
    kSetConnectionPassword,
    kConnectSerial,
    kConnectNetwork,
    kPrepareDisconnect,
    kSetDeviceEnabled,
    kCloseConnection,
    kGetLastErrorCode,
    kGetFirmwareVersion,
    kGetSerialNumber,
    kGetProductCode,
    kGetDeviceTime,
    kGetDeviceStatus,
    kReadAllUsers,
    kGetNextUser,
    kReadUserTemplate,
    kWriteUserInfo,
    kSetEnrollData,
    kBackupData,
    kRestoreData,
};

// Any nonzero VARIANT_BOOL reads as kTrue, not only VARIANT_TRUE.
TBool Flag(VARIANT_BOOL b) { return b ? kTrue : kFalse; }

// A null BSTR gives an empty text instead of being read.
std::u16string TextOf(const platform::Bstr& s) {
    if (!s.get()) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(s.get()), s.length());
}

// A null string from FromWide is raised as std::bad_alloc, so no null text reaches the control.
platform::Bstr BstrOf(const std::u16string& text) {
    platform::Bstr s = platform::Bstr::FromWide(text);
    if (!s.get()) throw std::bad_alloc();
    return s;
}

}  // namespace

// The creating thread is recorded here, and CheckThread compares each later call against it.
InstalledControl::InstalledControl(platform::ComPtr<IUnknown> control)
    : control_(std::move(control)), owner_(std::this_thread::get_id()) {}

// The registration check comes first so a missing class gets its own message naming the class id.
// The error info is cleared before creating so ComErrorText describes this failure. A success code
// with a null pointer also counts as failure.
std::unique_ptr<InstalledControl> InstalledControl::Create() {
    const std::string id = platform::GuidToString(kInstalledControlClass);
    if (!platform::IsInProcessClassRegistered(kInstalledControlClass))
        throw ToolError("No terminal control is registered (class " + id + ")");
    platform::ComPtr<IUnknown> control;
    platform::ClearComErrorInfo();
    const HRESULT hr = platform::CreateInProcessInstance(kInstalledControlClass, kInstalledControlInterface, &control);
    if (FAILED(hr) || !control)
        throw ToolError("The terminal control " + id + " could not be created: " + platform::ComErrorText(hr));
    return std::make_unique<InstalledControl>(std::move(control));
}

// A call from another thread raises before anything reaches the control.
void InstalledControl::CheckThread() const {
    if (std::this_thread::get_id() != owner_)
        throw ToolError("The terminal control was called from a thread other than the one that created it");
    platform::ClearComErrorInfo();
}

// Arguments reach CallSlot as given, so callers cast integers to LONG and flags to VARIANT_BOOL to
// match the interface's parameter types. Only a failed HRESULT raises; a false result flag is left
// to the caller.
template <class... Args>
void InstalledControl::Call(int slot, Args... args) {
    CheckThread();
    const HRESULT hr = platform::CallSlot(control_.get(), slot, args...);
    if (FAILED(hr)) throw ToolError(platform::ComErrorText(hr));
}

// The shared shape of the three text getters: machine in, text and flag out. The text is stored
// whatever the flag.
TBool InstalledControl::ReadText(int slot, int32_t machine, std::u16string* text) {
    platform::Bstr s;
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(slot, LONG{machine}, s.out(), &ok);
    *text = TextOf(s);
    return Flag(ok);
}

TBool InstalledControl::GetControlVersion(std::u16string* version) {
    platform::Bstr s;
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kGetControlVersion, s.out(), &ok);
    *version = TextOf(s);
    return Flag(ok);
}

TBool InstalledControl::SetConnectionPassword(int32_t password) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kSetConnectionPassword, LONG{password}, &ok);
    return Flag(ok);
}

TBool InstalledControl::ConnectSerial(int32_t port, int32_t machine, int32_t baud) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kConnectSerial, LONG{port}, LONG{machine}, LONG{baud}, &ok);
    return Flag(ok);
}

TBool InstalledControl::ConnectNetwork(const std::u16string& address, int32_t port) {
    platform::Bstr a = BstrOf(address);
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kConnectNetwork, a.get(), LONG{port}, &ok);
    return Flag(ok);
}

TBool InstalledControl::PrepareDisconnect(int32_t machine) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kPrepareDisconnect, LONG{machine}, &ok);
    return Flag(ok);
}

TBool InstalledControl::SetDeviceEnabled(int32_t machine, TBool enabled) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // True is passed as VARIANT_TRUE, the value VARIANT_BOOL uses for true, rather than 1.
    Call(kSetDeviceEnabled, LONG{machine}, enabled ? VARIANT_TRUE : VARIANT_FALSE, &ok);
    return Flag(ok);
}

// No result flag: only a failed HRESULT is reported, as a ToolError.
void InstalledControl::CloseConnection() { Call(kCloseConnection); }

void InstalledControl::GetLastErrorCode(int32_t* code) {
    LONG c = 0;
    Call(kGetLastErrorCode, &c);
    *code = static_cast<int32_t>(c);
}

TBool InstalledControl::GetFirmwareVersion(int32_t machine, std::u16string* text) {
    return ReadText(kGetFirmwareVersion, machine, text);
}

TBool InstalledControl::GetSerialNumber(int32_t machine, std::u16string* text) {
    return ReadText(kGetSerialNumber, machine, text);
}

TBool InstalledControl::GetProductCode(int32_t machine, std::u16string* text) {
    return ReadText(kGetProductCode, machine, text);
}

TBool InstalledControl::GetDeviceTime(int32_t machine, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                                      int32_t* minute, int32_t* second) {
    // The six values are year, month, day, hour, minute and second in that order. They are zeroed
    // first and copied out whatever the flag.
    LONG v[6] = {};
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kGetDeviceTime, LONG{machine}, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &ok);
    *year = v[0], *month = v[1], *day = v[2], *hour = v[3], *minute = v[4], *second = v[5];
    return Flag(ok);
}

TBool InstalledControl::GetDeviceStatus(int32_t machine, int32_t counter, int32_t* value) {
    LONG v = 0;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The counter is passed as given; kDeviceStatusNames names counters 1 to 12.
    Call(kGetDeviceStatus, LONG{machine}, LONG{counter}, &v, &ok);
    *value = v;
    return Flag(ok);
}

TBool InstalledControl::ReadAllUsers(int32_t machine) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kReadAllUsers, LONG{machine}, &ok);
    return Flag(ok);
}

TBool InstalledControl::GetNextUser(int32_t machine, int32_t* enroll, std::u16string* name, std::u16string* password,
                                    int32_t* privilege, TBool* enabled) {
    LONG e = 0, p = 0;
    platform::Bstr n, pw;
    VARIANT_BOOL on = VARIANT_FALSE, ok = VARIANT_FALSE;
    // Every out value is copied to the caller whether or not the flag is true.
    Call(kGetNextUser, LONG{machine}, &e, n.out(), pw.out(), &p, &on, &ok);
    *enroll = e, *privilege = p;
    *name = TextOf(n);
    *password = TextOf(pw);
    *enabled = Flag(on);
    return Flag(ok);
}

TBool InstalledControl::ReadUserTemplate(int32_t machine, int32_t enroll, int32_t finger, uint8_t* buffer,
                                         int32_t* length) {
    // *length is in and out: the buffer's size in, the template's length out. When the flag is
    // false, *length stays at the buffer's size. A length outside 0 to the buffer's size is raised
    // as ToolError rather than passed on; for example, a buffer of 1024 with n of 2000 raises.
    LONG n = *length;
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kReadUserTemplate, LONG{machine}, LONG{enroll}, LONG{finger}, static_cast<BYTE*>(buffer), &n, &ok);
    if (!ok) return kFalse;
    // The length must lie within the buffer the control was given.
    if (n < 0 || n > *length)
        throw ToolError("The terminal control gave a template of " + std::to_string(n) + " bytes for user " +
                        std::to_string(enroll) + ", finger " + std::to_string(finger));
    *length = n;
    return kTrue;
}

TBool InstalledControl::WriteUserInfo(int32_t machine, int32_t enroll, const std::u16string& name,
                                      const std::u16string& password, int32_t privilege, TBool enabled) {
    platform::Bstr n = BstrOf(name), pw = BstrOf(password);
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kWriteUserInfo, LONG{machine}, LONG{enroll}, n.get(), pw.get(), LONG{privilege},
         enabled ? VARIANT_TRUE : VARIANT_FALSE, &ok);
    return Flag(ok);
}

TBool InstalledControl::SetEnrollData(int32_t machine, int32_t enroll, int32_t finger,
                                      const std::vector<uint8_t>& bytes) {
    // No length goes with the bytes: the control reads its template's own. It gets at least a
    // whole template buffer, so that it never reads past what it was handed.
    std::vector<uint8_t> buffer(std::max<size_t>(bytes.size(), kTemplateBufferSize), 0);
    // With a template buffer size of B, a 600-byte template where B is larger is sent as B bytes,
    // the last B minus 600 of them zero. A vector longer than B is sent whole.
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kSetEnrollData, LONG{machine}, LONG{enroll}, LONG{finger}, static_cast<BYTE*>(buffer.data()), &ok);
    return Flag(ok);
}

TBool InstalledControl::BackupData(const std::u16string& file) {
    // The file's path goes to the control as a BSTR; the control itself writes the file.
    platform::Bstr f = BstrOf(file);
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kBackupData, f.get(), &ok);
    return Flag(ok);
}

TBool InstalledControl::RestoreData(const std::u16string& file) {
    platform::Bstr f = BstrOf(file);
    VARIANT_BOOL ok = VARIANT_FALSE;
    Call(kRestoreData, f.get(), &ok);
    return Flag(ok);
}

bool InstalledControl::UserListEnded(int32_t machine) {
    // The codes are the control's own: the list is whole when the terminal still answers.
    int32_t v[6];
    // A true answer means the terminal still responds, so the list ended normally; a false one
    // means the exchange failed. The time values themselves are dropped.
    return GetDeviceTime(machine, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != kFalse;
}

// This is a property put by dispatch id rather than a slot call. comm_port_ changes only after the
// put succeeds, so after a failure it keeps the earlier port.
void InstalledControl::SetCommPort(int32_t port) {
    CheckThread();
    const HRESULT hr = platform::PutInt32Property(control_.get(), kCommPortDispId, port);
    if (FAILED(hr)) throw ToolError(platform::ComErrorText(hr));
    comm_port_ = port;
}

}  // namespace qv::term
