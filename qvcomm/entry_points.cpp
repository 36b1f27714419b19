// The five entry points of the library and the library-wide state behind them, all guarded by
// one process-wide lock.
#include <memory>
#include <mutex>

#include "platform/com_boundary.h"
#include "platform/com_ptr.h"
#include "platform/dynamic_library.h"
#include "common/startup_services.h"
#include "qvcomm/plugin_manager.h"

namespace qv::comm {

namespace {

// The one library-wide state. Every field is read and written only under section, which is
// recursive, so a thread that already holds it may lock it again.
struct LibraryState {
    std::recursive_mutex section;
    int use_count = 0;
    ULONG access_mode = 0;  // 0 until the first InitializePluginManager, then fixed
    // Taken from the first writer that passes one, and cleared when the last user uninitialises.
    void* protection = nullptr;
    // Created on demand by GetPluginManager, and dropped when the use count falls to zero.
    std::unique_ptr<PluginManager> manager;
};

LibraryState& State() {
    // A function-local static, built once on first use; C++ makes that first construction
    // thread-safe.
    static LibraryState state;
    return state;
}

}  // namespace

int PluginManagerUseCount() {
    std::lock_guard<std::recursive_mutex> guard(State().section);
    return State().use_count;
}

ULONG PluginManagerAccessMode() {
    std::lock_guard<std::recursive_mutex> guard(State().section);
    return State().access_mode;
}

}  // namespace qv::comm

using qv::comm::State;
using qv::platform::ComPtr;

QVCOMM_API HRESULT STDMETHODCALLTYPE InitializePluginManager(BOOL writer, void* protection) {
    return qv::platform::Guarded([&]() -> HRESULT {
        auto& s = State();
        std::lock_guard<std::recursive_mutex> guard(s.section);
        // The protection is stored before the mode check, so a writer that is then refused with
        // E_FAIL may still have set it.
        if (writer && !s.protection) s.protection = protection;
        if (s.access_mode == 0) {
            s.access_mode = writer ? QVDB_Access_WRITE : QVDB_Access_READ;
        } else if (s.access_mode == QVDB_Access_READ && writer) {
            return E_FAIL;  // a writer cannot join a library that runs as a reader
        }
        ++s.use_count;
        return S_OK;
    });
}

QVCOMM_API void STDMETHODCALLTYPE UninitializePluginManager() {
    qv::platform::Guarded([] {
        auto& s = State();
        std::unique_ptr<qv::comm::PluginManager> taken;
        {
            std::lock_guard<std::recursive_mutex> guard(s.section);
            // Every call but the last one only lowers the count; access_mode is not reset here.
            if (--s.use_count > 0) return;
            taken = std::move(s.manager);
            s.protection = nullptr;
        }
        taken.reset();  // destroyed outside the lock, whatever its reference count
    });
}

QVCOMM_API HRESULT STDMETHODCALLTYPE GetPluginManager(IPluginManager** out) {
    return qv::platform::Guarded([&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto& s = State();
        std::lock_guard<std::recursive_mutex> guard(s.section);
        // Fails until InitializePluginManager has succeeded at least once without a matching
        // uninitialise.
        if (s.use_count < 1) return E_FAIL;
        if (!s.manager) {
            // The manager is built on first request with the access mode and protection in force
            // at that moment.
            const HRESULT hr = qv::comm::PluginManager::Create(s.access_mode, s.protection, &s.manager);
            if (hr != S_OK) return hr;
        }
        // Each caller gets its own reference and must release it; the library keeps its own
        // through manager.
        s.manager->AddRef();
        *out = s.manager.get();
        return S_OK;
    });
}

namespace {

// The registry through the manager, as the library's own callers reach it.
HRESULT Registry(ComPtr<IPluginManager>* manager, ComPtr<IPluginRegistry>* registry) {
    // The caller must already hold a use of the library, or GetPluginManager fails.
    HRESULT hr = GetPluginManager(manager->out());
    // A success that leaves a null pointer is turned into E_FAIL, so callers may dereference on
    // S_OK.
    if (hr == S_OK && !*manager) hr = E_FAIL;
    if (hr != S_OK) return hr;
    hr = (*manager)->CreateObjectByClsid(&CLSID_PluginRegistry, IID_IPluginRegistry, registry->out_void());
    if (hr == S_OK && !*registry) hr = E_FAIL;
    return hr;
}

}  // namespace

QVCOMM_API BOOL STDMETHODCALLTYPE RegisterPluginLibrary(const char* path) {
    return qv::platform::GuardedOr<BOOL>(FALSE, [&]() -> BOOL {
        // Brackets the work with its own use as a writer; if the library already runs as a reader,
        // this call fails.
        if (InitializePluginManager(TRUE, nullptr) != S_OK) return FALSE;
        HRESULT hr;
        {
            // The block scope releases both references before UninitializePluginManager, which may
            // destroy the manager when the count reaches zero.
            ComPtr<IPluginManager> manager;
            ComPtr<IPluginRegistry> registry;
            hr = Registry(&manager, &registry);
            if (hr == S_OK) hr = registry->RegisterPlugin(path);
        }
        UninitializePluginManager();
        return hr == S_OK ? TRUE : FALSE;
    });
}

QVCOMM_API BOOL STDMETHODCALLTYPE UnregisterPluginLibrary(const char* path) {
    return qv::platform::GuardedOr<BOOL>(FALSE, [&]() -> BOOL {
        uint32_t error = 0;
        // A null path becomes an empty one, which OpenLibrary is left to reject.
        qv::platform::ScopedModule library(qv::platform::OpenLibrary(path ? path : "", &error));
        if (!library) return FALSE;
        auto get_id = reinterpret_cast<QVPLUGIN_GetPluginId>(qv::startup::ResolveProcedure(library.get(), "GetPluginId"));
        if (!get_id) return FALSE;
        GUID id{};
        // The plugin's id is read before the library use is taken, so a failure here leaves the
        // use count untouched.
        if (qv::platform::Guarded([&] { return get_id(&id); }) != S_OK) return FALSE;
        if (InitializePluginManager(TRUE, nullptr) != S_OK) return FALSE;
        HRESULT hr;
        {
            ComPtr<IPluginManager> manager;
            ComPtr<IPluginRegistry> registry;
            hr = Registry(&manager, &registry);
            if (hr == S_OK) hr = registry->UnregisterPlugin(&id);
        }
        UninitializePluginManager();
        return hr == S_OK ? TRUE : FALSE;
    });
}
