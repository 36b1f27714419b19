// qvcomm-register: registers a plug-in library with QVComm, unregisters it, or lists what is
// registered.
//
//   qvcomm-register PATH                 register the plug-in library at PATH (stored absolute)
//   qvcomm-register --unregister PATH|ID unregister it; a plug-in whose library has gone is
//                                        removed from the store by its path or its identifier
//                                        ({GUID} or its node name pl_...)
//   qvcomm-register --replace PATH       register it in place of the library registered before
//                                        under the same plug-in identifier
//   qvcomm-register --list               print the registered plug-ins and their classes
//
// The store is the machine's default store (on Linux under QV_SYSTEM_DIR when it is set). When
// a library does not register, the tool says why: the loader's own reason, the entry point that
// is missing, a store that cannot be written (with the system's reason), or the step of the
// plug-in that failed. A library whose identifier is registered at another path is not taken
// for registered: the tool names the other path and how to replace it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "platform/ascii.h"
#include "platform/bstr.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/filesystem.h"
#include "platform/guid.h"
#include "platform/system_error.h"
#include "platform/system_paths.h"
#include "qvcomm/qvcomm.h"
#include "qvcomm/qvcommdb.h"

using qv::platform::Bstr;
using qv::platform::ComPtr;

namespace {

const char* const kEntryPoints[] = {"Initialize", "Terminate", "GetPluginId", "GetPlugin"};

constexpr qv::cli::Tool kTool{
    "qvcomm-register",
    "usage: qvcomm-register PATH\n"
    "       qvcomm-register --replace PATH\n"
    "       qvcomm-register --unregister PATH|ID\n"
    "       qvcomm-register --list\n",
    "\n"
    "  PATH                  registers the plug-in library at PATH with QVComm (stored absolute); when\n"
    "                        it does not register, says why\n"
    "  --replace PATH        registers it in place of the library registered before under the same\n"
    "                        plug-in identifier at another path\n"
    "  --unregister PATH|ID  unregisters it; a plug-in whose library has gone is removed by its path\n"
    "                        or its identifier ({GUID} or its node name pl_...)\n"
    "  --list                prints the registered plug-ins and their classes\n"
    "  --help, --version\n"
    "\n"
    "The store is the machine's default store (on Linux under QV_SYSTEM_DIR when it is set).\n"
    "QV_TRACE_FILE names where the libraries' trace lines go.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 a wrong command line.\n"};

int Usage(const std::string& what) { return qv::cli::UsageError(kTool, what); }

std::vector<std::string> Children(IDBNode* node) {
    std::vector<std::string> names;
    ComPtr<IDBEnumNode> e;
    if (node->EnumChildren(e.out()) != S_OK) return names;
    for (Bstr name; e->Next(name.out()) == S_OK;) names.push_back(name.ToAnsi());
    return names;
}

std::string Value(IDBNode* node, const char* name) {
    Bstr text;
    return node->GetString(Bstr::FromAnsi(name).get(), text.out()) == S_OK ? text.ToAnsi() : std::string("(none)");
}

bool Exists(const std::string& narrow_path) {
    return qv::platform::FileExists(qv::platform::NarrowNameToUtf8(narrow_path));
}

std::string DefaultStorePath() {
    const char sep = qv::platform::kPathSeparator;
    return qv::platform::SystemDirectory() + sep + "Quorvex" + sep + "QVCommDB.xml";
}

// The database the plug-in library binds (the one beside it), and the "Plugins" node of the
// default store through its own interfaces.
class Store {
public:
    bool Open(ULONG access) {
        std::string qvcomm = qv::platform::ModulePathOf(reinterpret_cast<const void*>(&GetPluginManager));
        qvcomm = qvcomm.substr(0, qvcomm.find_last_of("\\/") + 1);
        uint32_t error = 0;
        module_ = qv::platform::ScopedModule(qv::platform::OpenLibrary(qvcomm + "QVCommDB.dll", &error));
        if (!module_) {
            std::fprintf(stderr, "qvcomm-register: cannot load QVCommDB.dll: %s\n",
                         qv::platform::LastLoadFailure().c_str());
            return false;
        }
        auto get_class_object = reinterpret_cast<QVDB_DllGetClassObject>(
            qv::platform::FindProcedure(module_.get(), "DllGetClassObject"));
        ComPtr<IClassFactory> factory;
        if (!get_class_object || get_class_object(CLSID_DBManager, IID_IClassFactory, factory.out_void()) != S_OK ||
            factory->CreateInstance(nullptr, IID_IDBManager, manager_.out_void()) != S_OK) {
            std::fprintf(stderr, "qvcomm-register: cannot make a database manager\n");
            return false;
        }
        manager_->SetAccessType(access, nullptr);
        manager_->CreateNode(Bstr::FromAnsi("Plugins").get(), plugins_.out());
        return static_cast<bool>(plugins_);
    }
    IDBNode* plugins() const { return plugins_.get(); }
    ~Store() {
        plugins_.reset();
        manager_.reset();
    }

private:
    qv::platform::ScopedModule module_;  // outlives the objects below (members go in reverse)
    ComPtr<IDBManager> manager_;
    ComPtr<IDBNode> plugins_;
};

int List() {
    if (!Exists(DefaultStorePath())) {
        std::printf("no plug-ins registered (there is no store: %s)\n", DefaultStorePath().c_str());
        return 0;
    }
    Store store;
    if (!store.Open(QVDB_Access_READ)) return 1;
    IDBNode* plugins = store.plugins();
    const HRESULT hr = plugins->Open(QVDB_Access_READ);
    if (hr != S_OK) {
        std::printf("no plug-ins registered (the store has no \"Plugins\" node: 0x%08X)\n", static_cast<unsigned>(hr));
        return 0;
    }
    int count = 0;
    for (const std::string& name : Children(plugins)) {
        ComPtr<IDBNode> plugin, classes;
        plugins->CreateNode(Bstr::FromAnsi(name).get(), plugin.out());
        const std::string path = Value(plugin.get(), "PATH");
        std::printf("%s\n  PATH %s%s\n", name.c_str(), path.c_str(), Exists(path) ? "" : " (the library is gone)");
        plugin->CreateNode(Bstr::FromAnsi("CLASSES").get(), classes.out());
        for (const std::string& class_node : Children(classes.get())) {
            ComPtr<IDBNode> cls;
            classes->CreateNode(Bstr::FromAnsi(class_node).get(), cls.out());
            std::printf("  %s: %s %s\n", class_node.c_str(), Value(cls.get(), "type").c_str(),
                        Value(cls.get(), "name").c_str());
        }
        ++count;
    }
    plugins->Close();
    if (count == 0) std::printf("no plug-ins registered\n");
    return 0;
}

// Whether this process may write the store; the system's reason when it may not. Nothing is
// written: the replacement is opened and dropped.
bool StoreWritable(std::string* reason) {
    qv::platform::ReplacementFile probe(qv::platform::NarrowNameToUtf8(DefaultStorePath()));
    if (probe.Open()) return true;
    *reason = qv::platform::SystemErrorText(probe.error());
    return false;
}

// Why the library at `path` does not register, as far as this process can tell.
void SayWhy(const std::string& path) {
    if (!Exists(path)) {
        std::fprintf(stderr, "qvcomm-register: %s: there is no such file\n", path.c_str());
        return;
    }
    uint32_t error = 0;
    qv::platform::ScopedModule module(qv::platform::OpenLibrary(path, &error));
    if (!module) {
        std::fprintf(stderr, "qvcomm-register: %s: the library does not load: %s\n", path.c_str(),
                     qv::platform::LastLoadFailure().c_str());
        return;
    }
    for (const char* entry : kEntryPoints)
        if (!qv::platform::FindProcedure(module.get(), entry)) {
            std::fprintf(stderr, "qvcomm-register: %s: the library exports no \"%s\": it is no plug-in\n", path.c_str(),
                         entry);
            return;
        }
    std::string reason;
    if (!StoreWritable(&reason)) {
        std::fprintf(stderr, "qvcomm-register: the store %s cannot be written: %s The library %s was not registered.\n",
                     DefaultStorePath().c_str(), reason.c_str(), path.c_str());
        return;
    }
    std::fprintf(stderr,
                 "qvcomm-register: %s: the plug-in refused (its Initialize, GetPluginId, GetPlugin or Register "
                 "failed; QV_TRACE_MASK=FFFFFFFF shows the step)\n",
                 path.c_str());
}

// The node name of a plug-in identifier given as "{GUID}" or "pl_GUID"; empty for other texts.
std::string NodeNameOf(std::string id) {
    if (id.size() == 38 && id.front() == '{' && id.back() == '}') id = "pl_" + id.substr(1, 36);
    if (id.size() != 39 || id.compare(0, 3, "pl_") != 0) return {};
    return "pl_" + qv::platform::AsciiUpper(id.substr(3));
}

// Removes the plug-in's node from the store, found by its library's path or by its identifier.
int Remove(const std::string& path_or_id, const char* why) {
    const std::string wanted_node = NodeNameOf(path_or_id);
    const std::string wanted_path = qv::platform::AbsolutePath(path_or_id);
    if (!Exists(DefaultStorePath())) {
        std::fprintf(stderr, "qvcomm-register: %s is not registered (there is no store)\n", path_or_id.c_str());
        return 1;
    }
    Store store;
    if (!store.Open(QVDB_Access_WRITE)) return 1;
    IDBNode* plugins = store.plugins();
    if (std::string reason; !StoreWritable(&reason)) {
        std::fprintf(stderr, "qvcomm-register: the store %s cannot be written: %s Nothing was removed.\n",
                     DefaultStorePath().c_str(), reason.c_str());
        return 1;
    }
    if (plugins->Open(QVDB_Access_READ) != S_OK) {
        std::fprintf(stderr, "qvcomm-register: %s is not registered\n", path_or_id.c_str());
        return 1;
    }
    std::string found;
    for (const std::string& name : Children(plugins)) {
        ComPtr<IDBNode> plugin;
        plugins->CreateNode(Bstr::FromAnsi(name).get(), plugin.out());
        if (name == wanted_node || (wanted_node.empty() && Value(plugin.get(), "PATH") == wanted_path)) found = name;
    }
    plugins->Close();
    if (found.empty()) {
        std::fprintf(stderr, "qvcomm-register: %s is not registered\n", path_or_id.c_str());
        return 1;
    }
    ComPtr<IDBNode> node;
    plugins->CreateNode(Bstr::FromAnsi(found).get(), node.out());
    if (node->Open(QVDB_Access_WRITE) != S_OK || node->DeleteNode() != S_OK) {
        std::fprintf(stderr, "qvcomm-register: %s could not be removed from the store\n", found.c_str());
        return 1;
    }
    std::printf("removed %s from the store (%s)\n", found.c_str(), why);
    return 0;
}

int Unregister(const std::string& argument) {
    const std::string path = qv::platform::AbsolutePath(argument);
    if (NodeNameOf(argument).empty() && Exists(path)) {
        if (UnregisterPluginLibrary(path.c_str())) {
            std::printf("unregistered %s\n", path.c_str());
            return 0;
        }
        SayWhy(path);
        std::fprintf(stderr, "qvcomm-register: to remove it all the same, give its identifier (see --list)\n");
        return 1;
    }
    // The library has gone (or an identifier was given): the store is cleaned directly.
    return Remove(argument, "its library is not there to unregister itself");
}

// The store's node name of the plug-in library at `path` (pl_ and its identifier); empty when
// the library does not load or give its identifier (the registration then says why).
std::string PluginNodeOf(const std::string& path) {
    uint32_t error = 0;
    qv::platform::ScopedModule module(qv::platform::OpenLibrary(path, &error));
    if (!module) return {};
    auto get_id = reinterpret_cast<QVPLUGIN_GetPluginId>(qv::platform::FindProcedure(module.get(), "GetPluginId"));
    GUID id{};
    try {
        if (!get_id || get_id(&id) != S_OK) return {};
    } catch (...) {
        return {};
    }
    return NodeNameOf(qv::platform::GuidToString(id));
}

// The library path the store holds for the plug-in node `node_name`; empty when none.
std::string RegisteredPath(const std::string& node_name) {
    if (node_name.empty() || !Exists(DefaultStorePath())) return {};
    Store store;
    if (!store.Open(QVDB_Access_READ)) return {};
    IDBNode* plugins = store.plugins();
    if (plugins->Open(QVDB_Access_READ) != S_OK) return {};
    std::string path;
    for (const std::string& name : Children(plugins))
        if (name == node_name) {
            ComPtr<IDBNode> plugin;
            plugins->CreateNode(Bstr::FromAnsi(name).get(), plugin.out());
            path = Value(plugin.get(), "PATH");
        }
    plugins->Close();
    return path;
}

int Register(const std::string& argument, bool replace) {
    // Stored absolute: the library is loaded later from wherever its user runs.
    const std::string path = qv::platform::AbsolutePath(argument);
    const std::string node_name = PluginNodeOf(path);
    const std::string registered = RegisteredPath(node_name);
    if (!registered.empty() && registered != path) {
        if (!replace) {
            std::fprintf(stderr,
                         "qvcomm-register: %s: its plug-in identifier is already registered for %s, which stays "
                         "registered; to register this library in its place: qvcomm-register --replace %s\n",
                         path.c_str(), registered.c_str(), path.c_str());
            return 1;
        }
        if (Remove(node_name, ("it was registered for " + registered).c_str()) != 0) return 1;
    }
    if (!RegisterPluginLibrary(path.c_str())) {
        SayWhy(path);
        return 1;
    }
    std::printf("registered %s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (int status; qv::cli::HelpOrVersion(kTool, argc, argv, &status)) return status;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return List();
    if (argc == 3 && std::strcmp(argv[1], "--unregister") == 0) return Unregister(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--replace") == 0) return Register(argv[2], true);
    if (argc < 2) return Usage("no plug-in library");
    if (std::strcmp(argv[1], "--unregister") == 0 || std::strcmp(argv[1], "--replace") == 0)
        return Usage(std::string(argv[1]) + (argc == 2 ? " needs a library path" : " takes one library path"));
    if (std::strcmp(argv[1], "--list") == 0) return Usage("--list takes no argument");
    if (argv[1][0] == '-') return Usage(std::string("unknown option ") + argv[1]);
    if (argc != 2) return Usage(argc == 1 ? "no plug-in library" : "too many arguments");
    return Register(argv[1], false);
}
