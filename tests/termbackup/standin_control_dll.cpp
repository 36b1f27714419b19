// qvtestcontrol.dll: the stand-in of the terminal control as an in-process COM server, for the
// Windows tests only. Its class is registered under the control's class id (apartment-threaded),
// and each instance passes its calls on to a built-in client of its own, so that the tool,
// calling the table of the dual interface, reaches terminal-sim. QV_STANDIN_FAIL, read when an
// instance is made, names an operation that fails (see standin_control.h).
#include <windows.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "standin_control.h"
#include "termbackup/terminal_client.h"

namespace {

using qv::test::kStandinClass;

std::string ClassKey() { return "CLSID\\" + qv::platform::GuidToString(kStandinClass); }

std::string FailFromEnvironment() {
    char buf[128];
    const DWORD n = GetEnvironmentVariableA("QV_STANDIN_FAIL", buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The class object lives as long as the module, which stays loaded (DllCanUnloadNow).
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            IUnknown* object = qv::test::NewStandinControl(std::make_unique<qv::term::TerminalControl>(),
                                                           FailFromEnvironment());
            const HRESULT hr = object->QueryInterface(riid, ppv);
            object->Release();
            return hr;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, kStandinClass)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

// The instances do not count themselves, so the module stays loaded once it was loaded.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() {
    uint32_t error = 0;
    auto root = qv::platform::ClassesRoot::Open(&error);
    if (!root) return HRESULT_FROM_WIN32(error);
    const std::string path = qv::platform::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    const bool ok = root->SetString(ClassKey(), "", "Terminal control stand-in (tests)") &&
                    root->SetString(ClassKey() + "\\InprocServer32", "", path) &&
                    root->SetString(ClassKey() + "\\InprocServer32", "ThreadingModel", "Apartment") &&
                    root->Commit(&error);
    return ok ? S_OK : E_FAIL;
}

STDAPI DllUnregisterServer() {
    uint32_t error = 0;
    auto root = qv::platform::ClassesRoot::Open(&error);
    if (!root) return HRESULT_FROM_WIN32(error);
    return root->DeleteTree(ClassKey()) && root->Commit(&error) ? S_OK : E_FAIL;
}
