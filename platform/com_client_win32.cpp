// The system's COM for classes installed on the machine.
#include "platform/com_client.h"

#include <windows.h>

#include <cstdio>

#include "platform/guid.h"
#include "platform/owned_win32.h"
#include "platform/wide_text.h"

namespace qv::platform {

namespace {

// Holds the BSTR that GetDescription fills and frees it when the scope ends, on every return path;
// SysFreeString accepts a null pointer, so a holder that was never filled is harmless.
struct BstrFree {
    BSTR s = nullptr;
    ~BstrFree() { SysFreeString(s); }
};

// Without the line break and blanks at the end that system texts carry.
std::string TrimEnd(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// S_OK and S_FALSE (the thread was already in a single-threaded apartment) both count as success,
// and each needs its own CoUninitialize; a failure, such as a thread already in the multithreaded
// apartment, is kept in result_ and is not undone.
ComApartment::ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComApartment::~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
}

bool IsInProcessClassRegistered(const GUID& clsid) {
    const std::wstring key = Wide("CLSID\\" + GuidToString(clsid) + "\\InprocServer32");
    HKEY h = nullptr;
    // Only whether the key exists matters; owned closes it on return.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    OwnedRegistryKey owned(h);
    return true;
}

HRESULT CreateInProcessInstance(const GUID& clsid, const GUID& iid, ComPtr<IUnknown>* out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out->out_void());
}

void ClearComErrorInfo() { SetErrorInfo(0, nullptr); }

void SetComErrorDescription(const std::string& text) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) return;
    ComPtr<ICreateErrorInfo> owned = ComPtr<ICreateErrorInfo>::Adopt(create);
    std::wstring wide = Wide(text);
    owned->SetDescription(wide.data());
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(owned->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        // SetErrorInfo keeps its own reference to info, so the local one is released right after.
        SetErrorInfo(0, info);
        info->Release();
    }
}

std::string ComErrorText(HRESULT result) {
    IErrorInfo* info = nullptr;
    // GetErrorInfo answers S_FALSE with nothing when no description is set, and takes the
    // information off the thread; an empty description falls through to the system text.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        ComPtr<IErrorInfo> owned = ComPtr<IErrorInfo>::Adopt(info);
        BstrFree description;
        if (SUCCEEDED(owned->GetDescription(&description.s)) && description.s && description.s[0])
            return TrimEnd(Utf8(description.s));
    }
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
    // through the buffer argument, hence the cast of &text; LocalFree releases it once it is
    // converted.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n && text) {
        std::string message = TrimEnd(Utf8(std::wstring_view(text, n)));
        LocalFree(text);
        if (!message.empty()) return message;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "Error 0x%08lX", static_cast<unsigned long>(result));
    return buf;
}

}  // namespace qv::platform
