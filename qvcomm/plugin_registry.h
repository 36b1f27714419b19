// PluginRegistry: the plug-in and class tables mirrored from the "Plugins" tree of the
// configuration database, and the cache of loaded plug-ins.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/ref_count.h"
#include "qvcomm/loaded_library.h"
#include "qvcomm/qvcomm.h"
#include "qvcomm/qvcommdb.h"

namespace qv::comm {

// "pl_" and the identifier in upper-case hexadecimal without braces: 39 characters.
std::string PluginNodeName(const GUID& id);

// The type under which classes registered by class identifier are listed.
inline constexpr char kGuidNamespace[] = QVCOMM_GUID_NAMESPACE;

// One loaded plug-in library with its IPlugin; destroyed at its last Release, which terminates
// the plug-in and frees the library.
class LoadedPlugin final : public platform::ComObject<LoadedPlugin, IUnknown, IID_IUnknown> {
public:
    IPlugin* plugin() const { return plugin_.get(); }
    const std::string& node_name() const { return node_name_; }

private:
    friend class PluginRegistry;
    explicit LoadedPlugin(const std::string& path);
    ~LoadedPlugin();

    LoadedLibrary library_;
    bool initialised_ = false;
    std::string node_name_;
    platform::ComPtr<IPlugin> plugin_;
    friend class platform::ComObject<LoadedPlugin, IUnknown, IID_IUnknown>;
};

// Owned by the plug-in manager: its count tells how many users hold it.
class PluginRegistry final : public platform::ComObject<PluginRegistry, IPluginRegistry, IID_IPluginRegistry,
                                                        platform::ComLifetime::kOwnedElsewhere> {
public:
    // Builds the tables from the "Plugins" node; fails only when that node cannot be opened for
    // reading or its children cannot be listed.
    static HRESULT Create(IDBNode* root, std::unique_ptr<PluginRegistry>* registry);
    ~PluginRegistry() override;

    HRESULT STDMETHODCALLTYPE RegisterPlugin(const char* path) override;
    HRESULT STDMETHODCALLTYPE UnregisterPlugin(const GUID* plugin_id) override;
    HRESULT STDMETHODCALLTYPE RegisterPluginClass(const char* type, const char* name, const GUID* plugin_id) override;
    HRESULT STDMETHODCALLTYPE RegisterPluginClassByClsid(const GUID* clsid, const GUID* plugin_id) override;
    HRESULT STDMETHODCALLTYPE UnregisterPluginClassByClsid(const GUID* clsid) override;
    HRESULT STDMETHODCALLTYPE CreateObject(const char* type, const char* name, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE CreateObjectByClsid(const GUID* clsid, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE CreateObjectToSink(const char* type, const char* name, REFIID iid,
                                                 IObjectSink* sink) override;
    HRESULT STDMETHODCALLTYPE CreateObjectByClsidToSink(const GUID* clsid, REFIID iid, IObjectSink* sink) override;
    HRESULT STDMETHODCALLTYPE EnumClasses(const char* type, IClassEnumCallback* callback) override;

    // For tests and tools: the tables as they stand.
    std::map<std::string, std::string> path_table() const;
    std::map<std::string, std::map<std::string, std::string>> class_table() const;
    size_t cached_plugins() const;

private:
    explicit PluginRegistry(IDBNode* root);
    HRESULT Build();
    HRESULT LoadPlugin(const std::string& path, platform::ComPtr<LoadedPlugin>* out);
    HRESULT GetOrLoadPlugin(const std::string& node_name, platform::ComPtr<LoadedPlugin>* out);
    // A class: the node name of its plug-in, and that plug-in once it is in the cache. Cached
    // plug-ins stay until the registry goes, so the pointer needs no reference of its own.
    struct ClassEntry {
        std::string node_name;
        mutable std::atomic<LoadedPlugin*> plugin{nullptr};
        explicit ClassEntry(std::string node) : node_name(std::move(node)) {}
    };
    using Names = std::map<std::string, ClassEntry, std::less<>>;

    // What a look-up takes away from the class table (a copy: the entry may go meanwhile).
    struct ClassRef {
        std::string node_name;
        LoadedPlugin* plugin;
    };
    void SetClass(const std::string& type, const std::string& name, const std::string& node_name);
    // The plug-in of a class, loaded when it is not cached yet (no reference added: cached
    // plug-ins live as long as the registry).
    HRESULT PluginOf(std::string_view type, std::string_view name, const ClassRef& entry, IPlugin** plugin);
    // The same for a class named by type and name, or by CLSID; REGDB_E_CLASSNOTREG when none.
    HRESULT PluginOf(std::string_view type, std::string_view name, IPlugin** plugin);
    HRESULT PluginOf(const GUID& clsid, IPlugin** plugin);

    // Registration and look-ups run side by side on any threads of the process: the tables are
    // read under a shared lock and changed under an exclusive one, the database manager (which
    // serves one caller at a time) is used under a lock of its own, and no lock is held while
    // plug-in code or a caller's callback runs.
    platform::ComPtr<IDBNode> root_;                      // guarded by store_lock_
    std::map<std::string, std::string> paths_;           // node name -> library path; tables_lock_
    std::map<std::string, Names, std::less<>> classes_;  // type -> name -> class; tables_lock_
    std::map<std::string, platform::ComPtr<LoadedPlugin>> cache_;  // guarded by lock_
    mutable std::shared_mutex tables_lock_;
    std::mutex store_lock_;
    mutable std::mutex lock_;
};

}  // namespace qv::comm
