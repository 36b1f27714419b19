#include "standin_control.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/com_client.h"
#include "termbackup/protocol.h"

namespace qv::test {

// {00853A19-BD51-419B-9269-2DABE57EB61F}
const GUID kStandinClass = {0x00853A19, 0xBD51, 0x419B, {0x92, 0x69, 0x2D, 0xAB, 0xE5, 0x7E, 0xB6, 0x1F}};
// {102F4206-E43D-4FC9-BAB0-331CFFE4D25B}
const GUID kStandinInterface = {0x102F4206, 0xE43D, 0x4FC9, {0xBA, 0xB0, 0x33, 0x1C, 0xFF, 0xE4, 0xD2, 0x5B}};

namespace {

// The dispatch id shared by GetIDsOfNames and Invoke; Invoke answers any other id with
// DISP_E_MEMBERNOTFOUND.
constexpr DISPID kCommPort = 2;
constexpr HRESULT kStandinFailure = static_cast<HRESULT>(0x80040321u);  // FACILITY_ITF, the control's own

VARIANT_BOOL Bool(term::TBool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// A null BSTR becomes an empty string, and SysStringLen sets the length, so embedded null
// characters survive the copy.
std::u16string Text(BSTR s) {
    if (!s) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
}

// The copy is length-counted, so the string's size, not a terminator, decides how many characters
// are copied.
BSTR NewBstr(const std::u16string& s) {
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()));
}

class Standin final : public IStandinTerminal {
public:
    // owner_ is the constructing thread, and Mine accepts only that thread.
    Standin(std::unique_ptr<term::ITerminalControl> backend, std::string fail)
        : backend_(std::move(backend)), fail_(std::move(fail)), owner_(std::this_thread::get_id()) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // All three ids resolve to the same pointer, because IStandinTerminal derives from
        // IDispatch.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, kStandinInterface)) {
            *ppv = static_cast<IStandinTerminal*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // refs_ is atomic, and the destructor is private, so the last Release is the only way the
    // object is deleted.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // IDispatch: only the property CommPort, by its dispatch id or its name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        // Only a single name per call is resolved, so a request that also names parameters is
        // refused.
        if (!names || !ids || count != 1) return E_INVALIDARG;
        if (Text(names[0]) == u"CommPort") {
            ids[0] = kCommPort;
            return S_OK;
        }
        // -1 is DISPID_UNKNOWN, written for the name that was not found.
        ids[0] = -1;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        // The thread check comes before the id check, so another thread gets RPC_E_WRONG_THREAD
        // even for an unknown id.
        if (!Mine()) return RPC_E_WRONG_THREAD;
        if (id != kCommPort) return DISP_E_MEMBERNOTFOUND;
        if (!params) return E_INVALIDARG;
        if (flags & DISPATCH_PROPERTYPUT) {
            if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            // A property put must pass its value as the one named argument DISPID_PROPERTYPUT.
            if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTFOUND;
            // There is no coercion: a VT_I2 value of 3, for instance, is refused with
            // DISP_E_TYPEMISMATCH.
            if (params->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
            backend_->SetCommPort(params->rgvarg[0].lVal);
            return S_OK;
        }
        // A get without a result slot falls through to DISP_E_MEMBERNOTFOUND.
        if ((flags & DISPATCH_PROPERTYGET) && result) {
            result->vt = VT_I4;
            result->lVal = backend_->CommPort();
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    // The operations.
    HRESULT STDMETHODCALLTYPE GetControlVersion(BSTR* version, VARIANT_BOOL* result) override {
        return Serve("GetControlVersion", [&] {
            std::u16string v;
            *result = Bool(backend_->GetControlVersion(&v));
            *version = NewBstr(u"Stand-in " + v);
        });
    }
    HRESULT STDMETHODCALLTYPE SetConnectionPassword(LONG password, VARIANT_BOOL* result) override {
        return Serve("SetConnectionPassword", [&] { *result = Bool(backend_->SetConnectionPassword(password)); });
    }
    HRESULT STDMETHODCALLTYPE ConnectSerial(LONG port, LONG machine, LONG baud, VARIANT_BOOL* result) override {
        return Serve("ConnectSerial", [&] { *result = Bool(backend_->ConnectSerial(port, machine, baud)); });
    }
    HRESULT STDMETHODCALLTYPE ConnectNetwork(BSTR address, LONG port, VARIANT_BOOL* result) override {
        return Serve("ConnectNetwork", [&] { *result = Bool(backend_->ConnectNetwork(Text(address), port)); });
    }
    HRESULT STDMETHODCALLTYPE PrepareDisconnect(LONG machine, VARIANT_BOOL* result) override {
        return Serve("PrepareDisconnect", [&] { *result = Bool(backend_->PrepareDisconnect(machine)); });
    }
    HRESULT STDMETHODCALLTYPE SetDeviceEnabled(LONG machine, VARIANT_BOOL enabled, VARIANT_BOOL* result) override {
        return Serve("SetDeviceEnabled", [&] {
            *result = Bool(backend_->SetDeviceEnabled(machine, enabled));  // the caller's flag as it came
        });
    }
    HRESULT STDMETHODCALLTYPE CloseConnection() override {
        return Serve("CloseConnection", [&] { backend_->CloseConnection(); });
    }
    HRESULT STDMETHODCALLTYPE GetLastErrorCode(LONG* code) override {
        if (!Mine()) return RPC_E_WRONG_THREAD;
        if (!code) return E_POINTER;
        int32_t c = own_error_;
        if (c == 0) backend_->GetLastErrorCode(&c);
        *code = c;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFirmwareVersion(LONG machine, BSTR* text, VARIANT_BOOL* result) override {
        return ReadText("GetFirmwareVersion", &term::ITerminalControl::GetFirmwareVersion, machine, text, result);
    }
    HRESULT STDMETHODCALLTYPE GetSerialNumber(LONG machine, BSTR* text, VARIANT_BOOL* result) override {
        return ReadText("GetSerialNumber", &term::ITerminalControl::GetSerialNumber, machine, text, result);
    }
    HRESULT STDMETHODCALLTYPE GetProductCode(LONG machine, BSTR* text, VARIANT_BOOL* result) override {
        return ReadText("GetProductCode", &term::ITerminalControl::GetProductCode, machine, text, result);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceTime(LONG machine, LONG* year, LONG* month, LONG* day, LONG* hour, LONG* minute,
                                            LONG* second, VARIANT_BOOL* result) override {
        return Serve("GetDeviceTime", [&] {
            // The values are zeroed so that the caller gets 0 in any field the backend leaves
            // unset.
            int32_t v[6] = {};
            *result = Bool(backend_->GetDeviceTime(machine, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
            *year = v[0], *month = v[1], *day = v[2], *hour = v[3], *minute = v[4], *second = v[5];
        });
    }
    HRESULT STDMETHODCALLTYPE GetDeviceStatus(LONG machine, LONG counter, LONG* value, VARIANT_BOOL* result) override {
        return Serve("GetDeviceStatus", [&] {
            int32_t v = 0;
            *result = Bool(backend_->GetDeviceStatus(machine, counter, &v));
            *value = v;
        });
    }
    HRESULT STDMETHODCALLTYPE ReadAllUsers(LONG machine, VARIANT_BOOL* result) override {
        return Serve("ReadAllUsers", [&] { *result = Bool(backend_->ReadAllUsers(machine)); });
    }
    HRESULT STDMETHODCALLTYPE GetNextUser(LONG machine, LONG* enroll, BSTR* name, BSTR* password, LONG* privilege,
                                          VARIANT_BOOL* enabled, VARIANT_BOOL* result) override {
        return Serve("GetNextUser", [&] {
            int32_t e = 0, p = 0;
            std::u16string n, pw;
            term::TBool on = term::kFalse;
            *result = Bool(backend_->GetNextUser(machine, &e, &n, &pw, &p, &on));
            *enroll = e, *privilege = p, *enabled = Bool(on);
            *name = NewBstr(n);
            *password = NewBstr(pw);
        });
    }
    HRESULT STDMETHODCALLTYPE ReadUserTemplate(LONG machine, LONG enroll, LONG finger, BYTE* buffer, LONG* length,
                                               VARIANT_BOOL* result) override {
        return Serve("ReadUserTemplate", [&] {
            // On the way in, *length is the buffer's capacity; on the way out, it is the count the
            // backend wrote.
            int32_t n = *length;
            *result = Bool(backend_->ReadUserTemplate(machine, enroll, finger, buffer, &n));
            *length = n;
        });
    }
    HRESULT STDMETHODCALLTYPE WriteUserInfo(LONG machine, LONG enroll, BSTR name, BSTR password, LONG privilege,
                                            VARIANT_BOOL enabled, VARIANT_BOOL* result) override {
        return Serve("WriteUserInfo", [&] {
            *result = Bool(backend_->WriteUserInfo(machine, enroll, Text(name), Text(password), privilege, enabled));
        });
    }
    HRESULT STDMETHODCALLTYPE SetEnrollData(LONG machine, LONG enroll, LONG finger, BYTE* bytes,
                                            VARIANT_BOOL* result) override {
        return Serve("SetEnrollData", [&] {
            // The template's size stands in its header.
            const size_t size = bytes ? static_cast<size_t>(bytes[0] | bytes[1] << 8) : 0;
            // Out-of-range sizes are refused here without reaching the backend. The HRESULT stays
            // S_OK, and the error surfaces only through *result and GetLastErrorCode.
            if (size < 2 || size > term::kTemplateBufferSize) {
                own_error_ = term::kErrorArgument;
                *result = VARIANT_FALSE;
                return;
            }
            *result = Bool(backend_->SetEnrollData(machine, enroll, finger, std::vector<uint8_t>(bytes, bytes + size)));
        });
    }
    HRESULT STDMETHODCALLTYPE BackupData(BSTR file, VARIANT_BOOL* result) override {
        return Serve("BackupData", [&] { *result = Bool(backend_->BackupData(Text(file))); });
    }
    HRESULT STDMETHODCALLTYPE RestoreData(BSTR file, VARIANT_BOOL* result) override {
        return Serve("RestoreData", [&] { *result = Bool(backend_->RestoreData(Text(file))); });
    }

private:
    ~Standin() = default;

    bool Mine() const { return std::this_thread::get_id() == owner_; }

    // One operation: the thread checked, the failure the test asked for, the call passed on.
    template <class F>
    HRESULT Serve(const char* operation, F&& call) {
        if (!Mine()) return RPC_E_WRONG_THREAD;
        if (fail_ == operation) {
            // The description is placed in the thread's error information so that the caller can
            // read it alongside the failed HRESULT.
            platform::SetComErrorDescription(std::string("The stand-in control failed in ") + operation);
            return kStandinFailure;
        }
        if (fail_ == std::string(operation) + "!") return E_ACCESSDENIED;
        // Clearing own_error_ here keeps an earlier refusal from hiding the backend's code for
        // this call.
        own_error_ = 0;
        try {
            call();
        } catch (...) {
            return E_FAIL;
        }
        return S_OK;
    }

    // The firmware, serial number and product code reads share this body by passing a pointer to
    // the backend's member function.
    HRESULT ReadText(const char* operation, term::TBool (term::ITerminalControl::*read)(int32_t, std::u16string*),
                     LONG machine, BSTR* text, VARIANT_BOOL* result) {
        return Serve(operation, [&] {
            std::u16string t;
            *result = Bool((backend_.get()->*read)(machine, &t));
            *text = NewBstr(t);
        });
    }

    // The count starts at 1 because the creator holds the first reference.
    std::atomic<ULONG> refs_{1};
    std::unique_ptr<term::ITerminalControl> backend_;
    std::string fail_;
    std::thread::id owner_;
    int32_t own_error_ = 0;  // a refusal of the stand-in itself, else the backend's code counts
};

}  // namespace

// The caller gets the object with one reference, which it must Release. The calling thread becomes
// the only thread the object serves.
IStandinTerminal* NewStandinControl(std::unique_ptr<term::ITerminalControl> backend, std::string fail) {
    return new Standin(std::move(backend), std::move(fail));
}

}  // namespace qv::test
