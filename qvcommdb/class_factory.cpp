/*
 * Serves DBManager's class object. GetClassObject answers only CLSID_DBManager and hands out the
 * one DBManagerFactory, and its CreateInstance makes a manager and asks it for the requested
 * interface. The factory keeps its own count of client references, and only the steps to and from
 * zero touch the module count; LockServer adds or removes a module reference directly.
 * CanUnloadNow answers from that module count alone.
 */
#include "qvcommdb/class_factory.h"

#include <new>

#include "platform/com_boundary.h"
#include "qvcomm/qvcommdb.h"
#include "qvcommdb/db_manager.h"
#include "qvcommdb/module.h"

namespace qv::db {

DBManagerFactory& DBManagerFactory::Instance() {
    // Made at the first request; the language makes concurrent first requests make only one.
    static DBManagerFactory factory;
    return factory;
}

HRESULT DBManagerFactory::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG DBManagerFactory::AddRef() noexcept {
    // Only the step from 0 to 1 adds a module reference, so any number of client references count
    // as one module object.
    const int32_t n = client_refs_.Increment();
    if (n == 1) ModuleAddRef();
    return static_cast<ULONG>(n);
}

ULONG DBManagerFactory::Release() noexcept {
    const int32_t n = client_refs_.Decrement();
    // The matching step back to 0 gives that one module reference up; the static factory itself is
    // never destroyed here.
    if (n == 0) ModuleRelease();
    return static_cast<ULONG>(n);
}

HRESULT DBManagerFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return platform::Guarded([&] {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Aggregation is refused before any manager is made, so a refusal costs no allocation.
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        DBManager* manager = DBManager::Create();
        // Hold the manager while asking for the interface, so that a refused interface
        // destroys it again.
        manager->AddRef();
        const HRESULT hr = manager->QueryInterface(riid, ppv);
        manager->Release();
        return hr;
    });
}

HRESULT DBManagerFactory::LockServer(BOOL fLock) noexcept {
    if (fLock)
        ModuleAddRef();
    else
        ModuleRelease();
    return S_OK;
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return platform::Guarded([&] {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Any other class fails here, before the factory is first made.
        if (!IsEqualCLSID(rclsid, CLSID_DBManager)) return CLASS_E_CLASSNOTAVAILABLE;
        return DBManagerFactory::Instance().QueryInterface(riid, ppv);
    });
}

HRESULT CanUnloadNow() { return ModuleObjectCount() == 0 ? S_OK : S_FALSE; }

}  // namespace qv::db
