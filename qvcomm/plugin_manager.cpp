/*
 * Creates the process's plug-in manager on a database and forwards object requests to the plug-in
 * registry. Create binds the database library, gets a database manager from its class factory,
 * checks that the "Plugins" node opens in the requested mode and builds the registry on it. Any
 * failure returns its code and destroys the half-built manager. Requests for the registry's own
 * class identifier are answered here.
 */
#include "qvcomm/plugin_manager.h"

#include <mutex>

#include "platform/bstr.h"
#include "platform/com_boundary.h"

namespace qv::comm {

using platform::ComPtr;

HRESULT PluginManager::Create(ULONG access_mode, void* protection, std::unique_ptr<PluginManager>* out) {
    std::unique_ptr<PluginManager> manager;
    HRESULT hr = platform::Guarded([&] {
        manager.reset(new PluginManager());
        manager->database_library_ = std::make_unique<QVCOMMDBLibrary>();
        return S_OK;
    });
    if (hr != S_OK) return hr;
    // The binding's error is returned as it stands, so a library that fails to load gives a
    // positive Win32 code.
    if (!manager->database_library_->ok()) return static_cast<HRESULT>(manager->database_library_->error());
    auto get_class_object = reinterpret_cast<QVDB_DllGetClassObject>(manager->database_library_->get_class_object());
    ComPtr<IClassFactory> factory;
    hr = get_class_object(CLSID_DBManager, IID_IClassFactory, factory.out_void());
    if (hr != S_OK) return hr;
    hr = factory->CreateInstance(nullptr, IID_IDBManager, manager->database_.out_void());
    factory.reset();
    if (hr != S_OK) return hr;
    manager->database_->SetAccessType(access_mode, protection);
    ComPtr<IDBNode> root;
    hr = manager->database_->CreateNode(platform::Bstr::FromAnsi("Plugins").get(), root.out());
    if (hr != S_OK) return hr;
    // Opening the root once checks the access mode; it is closed again because the registry
    // reopens it while it builds.
    hr = root->Open(access_mode);
    if (hr != S_OK) return hr;
    root->Close();
    hr = PluginRegistry::Create(root.get(), &manager->registry_);
    if (hr != S_OK) return hr;
    *out = std::move(manager);
    return S_OK;
}

PluginManager::~PluginManager() {
    // The registry holds the root node made by the database manager, so it goes first.
    registry_.reset();
    database_.reset();
    database_library_.reset();
}

HRESULT PluginManager::CreateObject(const char* type, const char* name, REFIID iid, void** object) {
    return registry_->CreateObject(type, name, iid, object);
}

HRESULT PluginManager::CreateObjectByClsid(const GUID* clsid, REFIID iid, void** object) {
    return registry_->CreateObjectByClsid(clsid, iid, object);
}

HRESULT PluginManager::CreateObjectToSink(const char* type, const char* name, REFIID iid, IObjectSink* sink) {
    return registry_->CreateObjectToSink(type, name, iid, sink);
}

HRESULT PluginManager::CreateObjectByClsidToSink(const GUID* clsid, REFIID iid, IObjectSink* sink) {
    return platform::Guarded([&]() -> HRESULT {
        if (clsid && IsEqualCLSID(*clsid, CLSID_PluginRegistry)) {
            // The registry itself, before any plug-in is asked.
            void* registry = nullptr;
            const HRESULT hr = registry_->QueryInterface(iid, &registry);
            if (hr != S_OK) return hr;
            // No sink takes the reference QueryInterface added, so it is given back here.
            if (!sink) {
                registry_->Release();
                return E_POINTER;
            }
            return sink->OnObject(static_cast<IUnknown*>(registry));
        }
        return registry_->CreateObjectByClsidToSink(clsid, iid, sink);
    });
}

HRESULT PluginManager::EnumClasses(const char* type, IClassEnumCallback* callback) {
    return registry_->EnumClasses(type, callback);
}

}  // namespace qv::comm
