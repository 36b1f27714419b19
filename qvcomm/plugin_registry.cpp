/*
 * Keeps the tables that map a class's type and name to the plug-in node that provides it, and the
 * table from node names to library paths. Both are read from the database at start and written
 * back on registration. A lookup tries a small per-thread cache, then the class table under a
 * shared lock, then the cache of loaded plug-ins, and last loads the library from its stored path.
 * tables_lock_ guards the class and path tables, lock_ guards the loaded-plug-in cache and
 * store_lock_ serialises writes to the store. Every class-table change bumps a process-wide count
 * that makes the per-thread caches stale.
 */
#include "qvcomm/plugin_registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/bstr.h"
#include "platform/com_boundary.h"
#include "platform/debug_output.h"
#include "platform/guid.h"

namespace qv::comm {

using platform::Bstr;
using platform::ComPtr;

namespace {

// Small steps on the database, through its interfaces only.
HRESULT Child(IDBNode* parent, const std::string& path, ComPtr<IDBNode>* out) {
    // A path with a slash reaches deeper levels, as Build and RegisterPluginClass pass a node name
    // plus "/CLASSES".
    return parent->CreateNode(Bstr::FromAnsi(path).get(), out->out());
}

HRESULT ReadString(IDBNode* node, const char* name, std::string* out) {
    Bstr text;
    const HRESULT hr = node->GetString(Bstr::FromAnsi(name).get(), text.out());
    // out is left untouched unless the read succeeds.
    if (hr == S_OK) *out = text.ToAnsi();
    return hr;
}

HRESULT WriteString(IDBNode* node, const char* name, const std::string& value) {
    return node->SetString(Bstr::FromAnsi(name).get(), Bstr::FromAnsi(value).get());
}

// The names of a node's children, in the order the database gives them.
HRESULT ChildNames(IDBNode* node, std::vector<std::string>* names) {
    ComPtr<IDBEnumNode> e;
    const HRESULT hr = node->EnumChildren(e.out());
    if (hr != S_OK) return hr;
    // Enumeration stops at the first result other than S_OK from Next, and that stop is not
    // treated as an error.
    for (Bstr name; e->Next(name.out()) == S_OK;) names->push_back(name.ToAnsi());
    return S_OK;
}

// A node opened for one scope: closed when the scope ends, on every way out, unless Close() was
// called first to learn how the close went (a close is what saves the store).
class ScopedOpen {
public:
    ScopedOpen() = default;
    ScopedOpen(const ScopedOpen&) = delete;
    ScopedOpen& operator=(const ScopedOpen&) = delete;
    ~ScopedOpen() { Close(); }
    HRESULT Open(IDBNode* node, ULONG access) {
        const HRESULT hr = node->Open(access);
        // Only a successful open is remembered, so a failed one is never closed.
        if (hr == S_OK) node_ = node;
        return hr;
    }
    HRESULT Close() {
        // Clearing node_ first makes a second Close, including the destructor's, do nothing and
        // return S_OK.
        IDBNode* node = std::exchange(node_, nullptr);
        return node ? node->Close() : S_OK;
    }

private:
    IDBNode* node_ = nullptr;
};

void Debug(const char* text) { platform::WriteDebugText(text); }

// The classes a thread looked up last, in any registry of the process, with the plug-in each
// came to; good while no class table of the process has changed since (the count below, bumped
// by every change and by every registry's end, says so). Cached plug-ins live as long as their
// registry, so a plug-in found here is still there.
std::atomic<uint64_t> g_class_tables_version{1};

// registry and version together decide whether an entry still applies; type and name are stored
// inline with their lengths and no terminator, so a lookup allocates nothing.
struct RecentClass {
    const void* registry = nullptr;
    uint64_t version = 0;
    uint8_t type_length = 0, name_length = 0;
    char type[64], name[64];
    IPlugin* plugin = nullptr;
};
// Slots are filled round-robin, so the fifth distinct class a thread remembers replaces the first.
constexpr int kRecentClasses = 4;
struct RecentClasses {
    RecentClass entries[kRecentClasses];
    int next = 0;  // the one to replace
};
thread_local RecentClasses t_recent;

// All six fields must match; since version is the current count, an entry made before the last
// table change is ignored without being cleared.
IPlugin* FindRecent(const void* registry, uint64_t version, std::string_view type, std::string_view name) {
    for (const RecentClass& r : t_recent.entries) {
        if (r.registry == registry && r.version == version && r.type_length == type.size() &&
            r.name_length == name.size() && std::memcmp(r.type, type.data(), type.size()) == 0 &&
            std::memcmp(r.name, name.data(), name.size()) == 0)
            return r.plugin;
    }
    return nullptr;
}

void RememberRecent(const void* registry, uint64_t version, std::string_view type, std::string_view name,
                    IPlugin* plugin) {
    // Texts longer than 64 characters are not cached, so such classes always take the locked path;
    // the check also keeps both lengths within uint8_t.
    if (type.size() > sizeof RecentClass::type || name.size() > sizeof RecentClass::name) return;
    RecentClass& r = t_recent.entries[t_recent.next];
    // Example: with next at 3, slot 3 is written and next wraps to 0.
    t_recent.next = (t_recent.next + 1) % kRecentClasses;
    r.registry = registry;
    r.version = version;
    r.type_length = static_cast<uint8_t>(type.size());
    r.name_length = static_cast<uint8_t>(name.size());
    std::memcpy(r.type, type.data(), type.size());
    std::memcpy(r.name, name.data(), name.size());
    r.plugin = plugin;
}

// acq_rel pairs with the acquire load in PluginOf, so a reader that sees the new count no longer
// matches older entries.
void ClassTablesChanged() { g_class_tables_version.fetch_add(1, std::memory_order_acq_rel); }

// A null text reads as empty.
std::string Text(const char* s) { return s ? s : ""; }

}  // namespace

std::string PluginNodeName(const GUID& g) {
    char buf[48];
    // Example: the identifier {6B2943F1-4434-4A7C-9D0B-C37C4DE60C0F} gives
    // "pl_6B2943F1-4434-4A7C-9D0B-C37C4DE60C0F", 39 characters in uppercase hex.
    std::snprintf(buf, sizeof buf, "pl_%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// ---- LoadedPlugin ------------------------------------------------------------------------

LoadedPlugin::LoadedPlugin(const std::string& path)
    : library_(path, {"Initialize", "Terminate", "GetPluginId", "GetPlugin"}) {}

LoadedPlugin::~LoadedPlugin() {
    // The plug-in's own Release is plug-in code like any other.
    platform::Guarded([&] {
        plugin_.reset();
        return S_OK;
    });
    // Terminate is entry 1 in the name list given to the library; it runs only after Initialize
    // succeeded, and after the plug-in object is released above.
    if (initialised_) {
        auto terminate = reinterpret_cast<QVPLUGIN_Terminate>(library_.entry(1));
        platform::Guarded([&] {
            terminate();
            return S_OK;
        });
    }
}

// ---- construction ------------------------------------------------------------------------

PluginRegistry::PluginRegistry(IDBNode* root) : root_(ComPtr<IDBNode>::Share(root)) {}

PluginRegistry::~PluginRegistry() {
    // Bumping the count first makes every thread's cached entries stale, including those that name
    // this registry's address.
    ClassTablesChanged();
    classes_.clear();
    root_.reset();
    // Every cached plug-in that nobody else holds is terminated and freed here.
    std::map<std::string, ComPtr<LoadedPlugin>> cache;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The cache is taken out under the lock and cleared outside it, so plug-in Release and
        // Terminate run without lock_ held.
        cache.swap(cache_);
    }
    cache.clear();
    paths_.clear();
}

HRESULT PluginRegistry::Create(IDBNode* root, std::unique_ptr<PluginRegistry>* registry) {
    return platform::Guarded([&]() -> HRESULT {
        // The registry is handed out only when Build succeeds; otherwise it is destroyed here.
        std::unique_ptr<PluginRegistry> r(new PluginRegistry(root));
        const HRESULT hr = r->Build();
        if (hr != S_OK) return hr;
        *registry = std::move(r);
        return S_OK;
    });
}

HRESULT PluginRegistry::Build() {
    ScopedOpen root_open;
    // Only a failure to open or enumerate the root fails the build; a plug-in or class entry that
    // cannot be read is skipped.
    HRESULT hr = root_open.Open(root_.get(), QVDB_Access_READ);
    if (hr != S_OK) return hr;
    std::vector<std::string> plugins;
    hr = ChildNames(root_.get(), &plugins);
    if (hr != S_OK) return hr;
    for (std::string name : plugins) {
        // Node names longer than 41 characters are cut to 41; names made by PluginNodeName have
        // 39, so they pass unchanged.
        if (name.size() > 41) name.resize(41);
        ComPtr<IDBNode> plugin;
        // A plug-in node without a readable PATH is left out of paths_, yet its classes are still
        // listed; loading them then ends in E_FAIL from GetOrLoadPlugin.
        if (Child(root_.get(), name, &plugin) == S_OK) {
            ScopedOpen plugin_open;
            std::string path;
            if (plugin_open.Open(plugin.get(), QVDB_Access_READ) == S_OK &&
                ReadString(plugin.get(), "PATH", &path) == S_OK)
                paths_.emplace(name, path);
        }
        ComPtr<IDBNode> classes;
        ScopedOpen classes_open;
        // Each plug-in node keeps its classes under CLASSES, one child per class holding "name"
        // and "type" strings.
        if (Child(root_.get(), name + "/CLASSES", &classes) != S_OK ||
            classes_open.Open(classes.get(), QVDB_Access_READ) != S_OK)
            continue;
        std::vector<std::string> class_nodes;
        if (ChildNames(classes.get(), &class_nodes) != S_OK) continue;
        for (const std::string& class_node : class_nodes) {
            ComPtr<IDBNode> cls;
            ScopedOpen cls_open;
            if (Child(classes.get(), class_node, &cls) != S_OK || cls_open.Open(cls.get(), QVDB_Access_READ) != S_OK)
                continue;
            std::string class_name, type;
            // A class entry lacking either string is skipped; a later entry for the same type and
            // name replaces an earlier one, since SetClass erases first.
            if (ReadString(cls.get(), "name", &class_name) == S_OK && ReadString(cls.get(), "type", &type) == S_OK)
                SetClass(type, class_name, name);
        }
    }
    return S_OK;
}

// ---- classes -----------------------------------------------------------------------------

HRESULT PluginRegistry::RegisterPluginClass(const char* type_text, const char* name_text, const GUID* plugin_id) {
    return platform::Guarded([&]() -> HRESULT {
        if (!plugin_id) return E_POINTER;
        const std::string type = Text(type_text), name = Text(name_text);
        const std::string node_name = PluginNodeName(*plugin_id);
        // The in-memory table is updated before the store is touched, so the class is usable in
        // this process whatever the store write returns.
        SetClass(type, name, node_name);

        // store_lock_ keeps two registrations from reading the same highest class number and
        // writing the same node.
        std::lock_guard<std::mutex> store(store_lock_);
        // Every node opened here is closed again before a failure is returned (by its scoped
        // open), so that the store's mutex never stays held by a failed registration.
        ComPtr<IDBNode> classes;
        HRESULT hr = Child(root_.get(), node_name + "/CLASSES", &classes);
        if (hr != S_OK) return Debug("create of plugin node failed"), hr;
        ScopedOpen classes_open;
        hr = classes_open.Open(classes.get(), QVDB_Access_WRITE);
        if (hr != S_OK) return Debug("open plugin node for write failed"), hr;
        auto fail = [&](const char* text, HRESULT code) {
            Debug(text);
            return code;
        };
        std::vector<std::string> class_nodes;
        hr = ChildNames(classes.get(), &class_nodes);
        if (hr != S_OK) return fail("enum children failed", hr);
        // highest stays -1 when there are no class nodes, so the first one written is class0.
        int highest = -1;
        for (const std::string& class_node : class_nodes) {
            ComPtr<IDBNode> cls;
            hr = Child(classes.get(), class_node, &cls);
            if (hr != S_OK) return fail("create class failed", hr);
            ScopedOpen cls_open;
            hr = cls_open.Open(cls.get(), QVDB_Access_READ);
            if (hr != S_OK) return fail("open class for read failed", hr);
            std::string stored;
            hr = ReadString(cls.get(), "type", &stored);
            if (hr != S_OK) return fail("get type failed", hr);
            if (stored == type) {
                hr = ReadString(cls.get(), "name", &stored);
                if (hr != S_OK) return fail("get name failed", hr);
                // An entry with the same type and name already in the store ends the call with
                // S_OK and writes nothing.
                if (stored == name) {
                    if ((hr = cls_open.Close()) != S_OK) return fail("close of class node failed", hr);
                    if ((hr = classes_open.Close()) != S_OK) return Debug("close of plugin node failed"), hr;
                    return S_OK;
                }
            }
            if ((hr = cls_open.Close()) != S_OK) return fail("close of class node failed", hr);
            // "class" and a number that leaves room for the next one in 32 bits.
            const std::string digits = class_node.size() > 5 && class_node.compare(0, 5, "class") == 0
                                           ? class_node.substr(5)
                                           : std::string();
            // Any child not named "class" followed by one to ten digits aborts with E_FAIL before
            // anything is written.
            if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
                return fail("invalid class node name format", E_FAIL);
            const unsigned long long value = std::stoull(digits);
            // Values up to 0x7FFFFFFE are accepted, so highest + 1 never exceeds INT_MAX;
            // "class2147483647" is rejected.
            if (value >= 0x7FFFFFFFull) return fail("invalid class node name format", E_FAIL);
            const int number = static_cast<int>(value);
            if (number > highest) highest = number;
        }
        ComPtr<IDBNode> fresh;
        // Example: children class0 and class3 give highest 3, so the new entry is class4; gaps are
        // not reused.
        hr = Child(classes.get(), "class" + std::to_string(highest + 1), &fresh);
        if (hr != S_OK) return fail("create class failed", hr);
        ScopedOpen fresh_open;
        hr = fresh_open.Open(fresh.get(), QVDB_Access_WRITE);
        if (hr != S_OK) return fail("open class for write failed", hr);
        if ((hr = WriteString(fresh.get(), "type", type)) != S_OK) return fail("set type failed", hr);
        if ((hr = WriteString(fresh.get(), "name", name)) != S_OK) return fail("set name failed", hr);
        // Both nodes are closed explicitly so that a failed close, which is when the store saves,
        // is returned rather than dropped in a destructor.
        if ((hr = fresh_open.Close()) != S_OK) return fail("close of class node failed", hr);
        if ((hr = classes_open.Close()) != S_OK) return Debug("close of plugin node failed"), hr;
        return S_OK;
    });
}

HRESULT PluginRegistry::RegisterPluginClassByClsid(const GUID* clsid, const GUID* plugin_id) {
    if (!clsid) return E_POINTER;
    return platform::Guarded(
        [&] { return RegisterPluginClass(kGuidNamespace, platform::GuidToString(*clsid).c_str(), plugin_id); });
}

HRESULT PluginRegistry::UnregisterPluginClassByClsid(const GUID* clsid) {
    return platform::Guarded([&]() -> HRESULT {
        if (!clsid) return E_POINTER;
        const std::string name = platform::GuidToString(*clsid);
        std::unique_lock<std::shared_mutex> tables(tables_lock_);
        // Only the in-memory table changes here; the stored class entry is not touched.
        classes_[kGuidNamespace].erase(name);
        ClassTablesChanged();
        return S_OK;
    });
}

HRESULT PluginRegistry::EnumClasses(const char* type, IClassEnumCallback* callback) {
    return platform::Guarded([&]() -> HRESULT {
        if (!callback) return E_INVALIDARG;
        // The names as they stand now; the caller's callback runs without the lock.
        std::vector<std::string> names;
        {
            std::shared_lock<std::shared_mutex> tables(tables_lock_);
            // A null type is looked up as the empty type; an unknown type calls nothing and
            // returns S_OK.
            const auto entry = classes_.find(std::string_view(type ? type : ""));
            if (entry == classes_.end()) return S_OK;
            for (const auto& [name, node] : entry->second) names.push_back(name);
        }
        for (const std::string& name : names) {
            const HRESULT hr = callback->OnClass(name.c_str());
            // Any result other than S_OK from the callback stops the enumeration and is returned.
            if (hr != S_OK) return hr;
        }
        return S_OK;
    });
}

void PluginRegistry::SetClass(const std::string& type, const std::string& name, const std::string& node_name) {
    std::unique_lock<std::shared_mutex> tables(tables_lock_);
    auto types = classes_.find(type);
    if (types == classes_.end()) types = classes_.emplace(type, Names()).first;
    Names& names = types->second;
    // Erasing first makes a re-registration take the new node name, since emplace does not
    // overwrite an existing key.
    names.erase(name);
    names.emplace(name, node_name);
    ClassTablesChanged();
}

HRESULT PluginRegistry::PluginOf(std::string_view type, std::string_view name, IPlugin** plugin) {
    // A class this thread looked up lately, with no class table changed since: no lock at all.
    const uint64_t version = g_class_tables_version.load(std::memory_order_acquire);
    // version is read before the lookup; if a table changes afterwards, later lookups see a higher
    // count and miss.
    if (IPlugin* recent = FindRecent(this, version, type, name)) {
        *plugin = recent;
        return S_OK;
    }
    // entry carries only the node name out of the lock; its plugin stays null, so the overload
    // below always goes to GetOrLoadPlugin.
    ClassRef entry{{}, nullptr};
    {
        // A class whose plug-in is loaded is served under the lock without copying anything.
        std::shared_lock<std::shared_mutex> tables(tables_lock_);
        const auto types = classes_.find(type);
        // Unknown types and unknown names both give REGDB_E_CLASSNOTREG.
        if (types == classes_.end()) return REGDB_E_CLASSNOTREG;
        const auto cls = types->second.find(name);
        if (cls == types->second.end()) return REGDB_E_CLASSNOTREG;
        // This acquire load pairs with the release store in the loading overload, so a non-null
        // pointer refers to a fully built plug-in.
        if (LoadedPlugin* loaded = cls->second.plugin.load(std::memory_order_acquire)) {
            *plugin = loaded->plugin();
            RememberRecent(this, version, type, name, *plugin);
            return S_OK;
        }
        entry.node_name = cls->second.node_name;
    }
    return PluginOf(type, name, entry, plugin);
}

HRESULT PluginRegistry::PluginOf(const GUID& clsid, IPlugin** plugin) {
    // The class name is the identifier's text, made on the stack.
    const platform::GuidText text = platform::FormatGuid(clsid);
    // Looked up under kGuidNamespace with the identifier's text as the class name.
    return PluginOf(kGuidNamespace, text.view(), plugin);
}

HRESULT PluginRegistry::PluginOf(std::string_view type, std::string_view name, const ClassRef& entry,
                                 IPlugin** plugin) {
    if (entry.plugin) {
        *plugin = entry.plugin->plugin();
        return S_OK;
    }
    ComPtr<LoadedPlugin> loaded;
    // Loading runs plug-in code, which is why no table lock is held here.
    const HRESULT hr = GetOrLoadPlugin(entry.node_name, &loaded);
    if (hr != S_OK) return hr;
    // Remembered only when the plug-in is the one cached under the class's node name; a library
    // that names itself otherwise is looked up again each time. The class may have gone or
    // changed meanwhile: it is found again.
    if (loaded->node_name() == entry.node_name) {
        // A shared lock suffices because only the atomic plugin field of the entry is written.
        std::shared_lock<std::shared_mutex> tables(tables_lock_);
        const auto types = classes_.find(type);
        if (types != classes_.end()) {
            const auto cls = types->second.find(name);
            if (cls != types->second.end() && cls->second.node_name == entry.node_name)
                cls->second.plugin.store(loaded.get(), std::memory_order_release);
        }
    }
    *plugin = loaded->plugin();
    return S_OK;
}

std::map<std::string, std::string> PluginRegistry::path_table() const {
    std::shared_lock<std::shared_mutex> tables(tables_lock_);
    // Returns a copy, so the caller reads it without the lock.
    return paths_;
}

std::map<std::string, std::map<std::string, std::string>> PluginRegistry::class_table() const {
    std::shared_lock<std::shared_mutex> tables(tables_lock_);
    std::map<std::string, std::map<std::string, std::string>> table;
    for (const auto& [type, names] : classes_) {
        auto& out = table[type];
        // Only node names are copied; cached plug-in pointers are left out.
        for (const auto& [name, entry] : names) out[name] = entry.node_name;
    }
    return table;
}

size_t PluginRegistry::cached_plugins() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The number of plug-ins loaded and kept by this registry.
    return cache_.size();
}

// ---- plug-ins ----------------------------------------------------------------------------

HRESULT PluginRegistry::LoadPlugin(const std::string& path, ComPtr<LoadedPlugin>* out) {
    ComPtr<LoadedPlugin> plugin;
    HRESULT hr = platform::Guarded([&] {
        // Constructing LoadedPlugin binds the library and looks up the four entry points; a
        // library that fails to bind is reported through ok() and error() below.
        plugin = ComPtr<LoadedPlugin>::Share(new LoadedPlugin(path));
        return S_OK;
    });
    if (hr != S_OK) return hr;
    // Plug-in code runs here, outside the lock; a failure undoes the half-built plug-in as its
    // last reference goes (Terminate only once Initialize succeeded).
    LoadedLibrary& library = plugin->library_;
    if (!library.ok()) return static_cast<HRESULT>(library.error());
    hr = platform::Guarded([&] { return reinterpret_cast<QVPLUGIN_Initialize>(library.entry(0))(); });
    if (hr != S_OK) return hr;
    // Set as soon as Initialize succeeds, so any later failure still reaches Terminate when the
    // plug-in is released.
    plugin->initialised_ = true;
    GUID id{};
    hr = platform::Guarded([&] { return reinterpret_cast<QVPLUGIN_GetPluginId>(library.entry(2))(&id); });
    if (hr != S_OK) return hr;
    // The cache key comes from the library's own identifier, not from the node a class named, so
    // the two can differ.
    plugin->node_name_ = PluginNodeName(id);
    IPlugin* raw = nullptr;
    hr = platform::Guarded([&] { return reinterpret_cast<QVPLUGIN_GetPlugin>(library.entry(3))(nullptr, &raw); });
    if (hr != S_OK) {
        // A plug-in that fails but hands out an object gets it back before it is terminated.
        if (raw) platform::Guarded([&]() -> HRESULT {
                raw->Release();
                return S_OK;
            });
        return hr;
    }
    // A success that hands out no object is turned into E_FAIL.
    if (!raw) return E_FAIL;
    plugin->plugin_ = ComPtr<IPlugin>::Adopt(raw);

    ComPtr<LoadedPlugin> spare;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // emplace keeps the existing entry on a duplicate key, so the first load to finish wins
        // and this caller gets the cached one.
        auto [it, added] = cache_.emplace(plugin->node_name_, plugin);
        if (!added) {
            // Another load of the same plug-in came first: that one is kept.
            spare = std::move(plugin);
            plugin = it->second;
        }
    }
    spare.reset();  // terminated and freed outside the lock
    *out = std::move(plugin);
    return S_OK;
}

HRESULT PluginRegistry::GetOrLoadPlugin(const std::string& node_name, ComPtr<LoadedPlugin>* out) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The caller receives its own reference to the cached plug-in.
        const auto cached = cache_.find(node_name);
        if (cached != cache_.end()) {
            *out = cached->second;
            return S_OK;
        }
    }
    std::string path;
    {
        std::shared_lock<std::shared_mutex> tables(tables_lock_);
        const auto found = paths_.find(node_name);
        // A node name with no stored path cannot be loaded and gives E_FAIL.
        if (found == paths_.end()) return E_FAIL;
        path = found->second;
    }
    return LoadPlugin(path, out);
}

HRESULT PluginRegistry::RegisterPlugin(const char* path_text) {
    return platform::Guarded([&]() -> HRESULT {
        const std::string path = Text(path_text);
        ComPtr<LoadedPlugin> plugin;
        // The library is loaded and initialised before anything is recorded, because its node name
        // comes from its GetPluginId.
        HRESULT hr = LoadPlugin(path, &plugin);
        if (hr != S_OK) return hr;
        const std::string& node_name = plugin->node_name();
        bool added;
        {
            std::unique_lock<std::shared_mutex> tables(tables_lock_);
            // Only a node name not seen before is written to the store; a known one keeps its
            // first path both in memory and in the store.
            added = paths_.emplace(node_name, path).second;
        }
        if (added) {
            std::lock_guard<std::mutex> store(store_lock_);
            ComPtr<IDBNode> node;
            if ((hr = Child(root_.get(), node_name, &node)) != S_OK) return hr;
            ScopedOpen node_open;
            if ((hr = node_open.Open(node.get(), QVDB_Access_WRITE)) != S_OK) return hr;
            WriteString(node.get(), "PATH", path);
        }
        // Register runs on every call and after store_lock_ is released, so the plug-in can call
        // RegisterPluginClass, which takes that lock.
        return plugin->plugin()->Register(this);
    });
}

HRESULT PluginRegistry::UnregisterPlugin(const GUID* plugin_id) {
    return platform::Guarded([&]() -> HRESULT {
        if (!plugin_id) return E_POINTER;
        const std::string node_name = PluginNodeName(*plugin_id);
        ComPtr<LoadedPlugin> plugin;
        // A plug-in not loaded yet is loaded here, since its Unregister must run before its
        // entries go.
        HRESULT hr = GetOrLoadPlugin(node_name, &plugin);
        if (hr != S_OK) return hr;
        // A failing Unregister leaves the tables and the store untouched.
        if ((hr = plugin->plugin()->Unregister(this)) != S_OK) return hr;
        {
            std::unique_lock<std::shared_mutex> tables(tables_lock_);
            for (auto& [type, names] : classes_)
                for (auto it = names.begin(); it != names.end();)
                    it = it->second.node_name == node_name ? names.erase(it) : std::next(it);
            ClassTablesChanged();
        }
        std::lock_guard<std::mutex> store(store_lock_);
        ComPtr<IDBNode> node;
        if ((hr = Child(root_.get(), node_name, &node)) != S_OK) return hr;
        if ((hr = node->Open(QVDB_Access_WRITE)) != S_OK) return hr;
        // The plug-in stays loaded in the cache until the registry ends.
        return node->DeleteNode();
    });
}

HRESULT PluginRegistry::CreateObject(const char* type, const char* name, REFIID iid, void** object) {
    return platform::Guarded([&]() -> HRESULT {
        IPlugin* plugin = nullptr;
        // Null type and name are looked up as empty but passed to the plug-in as given.
        const HRESULT hr = PluginOf(type ? type : "", name ? name : "", &plugin);
        if (hr != S_OK) return hr;
        // No reference is taken on plugin: the registry keeps each loaded plug-in for its whole
        // life.
        return plugin->CreateObject(type, name, iid, object);
    });
}

HRESULT PluginRegistry::CreateObjectToSink(const char* type, const char* name, REFIID iid, IObjectSink* sink) {
    return platform::Guarded([&]() -> HRESULT {
        IPlugin* plugin = nullptr;
        const HRESULT hr = PluginOf(type ? type : "", name ? name : "", &plugin);
        if (hr != S_OK) return hr;
        return plugin->CreateObjectToSink(type, name, iid, sink);
    });
}

HRESULT PluginRegistry::CreateObjectByClsid(const GUID* clsid, REFIID iid, void** object) {
    return platform::Guarded([&]() -> HRESULT {
        if (!clsid) return E_POINTER;
        IPlugin* plugin = nullptr;
        const HRESULT hr = PluginOf(*clsid, &plugin);
        if (hr != S_OK) {
            // No plug-in provides it: the registry answers for itself.
            if (IsEqualCLSID(*clsid, CLSID_PluginRegistry)) return QueryInterface(iid, object);
            return hr;
        }
        return plugin->CreateObjectByClsid(clsid, iid, object);
    });
}

HRESULT PluginRegistry::CreateObjectByClsidToSink(const GUID* clsid, REFIID iid, IObjectSink* sink) {
    return platform::Guarded([&]() -> HRESULT {
        // This form has no fallback for CLSID_PluginRegistry; PluginManager answers that class
        // before calling here.
        if (!clsid) return E_POINTER;
        IPlugin* plugin = nullptr;
        const HRESULT hr = PluginOf(*clsid, &plugin);
        if (hr != S_OK) return hr;
        return plugin->CreateObjectByClsidToSink(clsid, iid, sink);
    });
}

}  // namespace qv::comm
