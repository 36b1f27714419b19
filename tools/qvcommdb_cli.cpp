// qvcommdb: the configuration database from the command line, for administrators and scripts.
//
//   qvcommdb [--store FILE] list [PATH]             the children and values of a node
//   qvcommdb [--store FILE] get PATH NAME           the text of a value
//   qvcommdb [--store FILE] set PATH NAME VALUE     a value (--dword N, --binary BASE64 for a
//                                                   number or bytes in place of VALUE)
//   qvcommdb [--store FILE] delete PATH [NAME]      a node with its subtree, or one value
//   qvcommdb [--store FILE] export [PATH] FILE      a store file of the subtree
//   qvcommdb [--store FILE] import FILE             a store file merged into the store
//   qvcommdb [--store FILE] dump                    the whole tree
//   qvcommdb [--store FILE] watch [PATH]            each change of the subtree as it is saved
//
// Every command goes through the database's own interfaces, as any client does: its accesses, the
// store mutex and its save. Paths are written as clients write them ("Plugins/pl_...").
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "platform/bstr.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "qvcomm/qvcommdb.h"
#include "qvcommdb/base64.h"

using qv::platform::Bstr;
using qv::platform::ComPtr;

namespace {

constexpr qv::cli::Tool kTool{
    "qvcommdb",
    "usage: qvcommdb [--store FILE] (list [PATH] | get PATH NAME |\n"
    "                set PATH NAME (VALUE | --dword N | --binary BASE64) | delete PATH [NAME] |\n"
    "                export [PATH] FILE | import FILE | dump | watch [PATH])\n",
    "\n"
    "The configuration database from the command line, through the database's own interfaces\n"
    "(its accesses, the store mutex and its save, as any client).\n"
    "  list [PATH]             the children (NAME/) and values (NAME = \"TEXT\") of a node; the root\n"
    "                          without PATH\n"
    "  get PATH NAME           the text of a value\n"
    "  set PATH NAME VALUE     sets a value, making the node when it is missing; --dword N stores a\n"
    "                          32-bit number, --binary BASE64 bytes (as the database's blobs)\n"
    "  delete PATH [NAME]      deletes a node with its subtree, or the value NAME of the node\n"
    "  export [PATH] FILE      writes the subtree (the whole store without PATH) as a store file\n"
    "  import FILE             merges a store file into the store, as a load merges: its nodes and\n"
    "                          values are added or replace those of the same path\n"
    "  dump                    prints the whole tree, nodes indented, values with their texts\n"
    "  watch [PATH]            prints each change of the subtree (the whole store without PATH) as\n"
    "                          another process saves it, until interrupted\n"
    "  --store FILE            another store than the machine's default store\n"
    "  --help, --version\n"
    "\n"
    "Paths are written as clients write them: node names separated by \"/\" (\"Plugins/pl_...\").\n"
    "On Linux the default store is under QV_SYSTEM_DIR when it is set.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 a wrong command line.\n"};

int Usage(const std::string& what) { return qv::cli::UsageError(kTool, what); }

// The failure of a database call in words.
std::string Reason(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
        case 0x80004005u: return "the database refused it (E_FAIL: a name that is no valid node or value name?)";
        case 0x80070057u: return "there is no such node";
        case 0x80070005u: return "another process holds the store (its mutex was not obtained within a second)";
        case 0x80040201u: return "the store file is damaged: it does not load";
        case 0x80040200u: return "the store could not be written";
        default: break;
    }
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u)
        return qv::platform::SystemErrorText(static_cast<uint32_t>(hr) & 0xFFFFu);
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// One command's failure: the reason on standard error, status 1.
int Fail(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "qvcommdb: %s: %s\n", what.c_str(), Reason(hr).c_str());
    return 1;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "qvcommdb: %s\n", what.c_str());
    return 1;
}

// The database module and the managers made from it.
class Database {
public:
    bool Load() {
        uint32_t error = 0;
        module_ = qv::platform::ScopedModule(qv::platform::OpenLibrary("QVCommDB.dll", &error));
        if (!module_) {
            std::fprintf(stderr, "qvcommdb: cannot load QVCommDB.dll: %s\n", qv::platform::LastLoadFailure().c_str());
            return false;
        }
        get_class_object_ = reinterpret_cast<QVDB_DllGetClassObject>(
            qv::platform::FindProcedure(module_.get(), "DllGetClassObject"));
        return get_class_object_ != nullptr;
    }

    // A manager of `store` (the default store when empty) with the access type `access`.
    ComPtr<IDBManager> Manager(const std::string& store, ULONG access) const {
        ComPtr<IClassFactory> factory;
        ComPtr<IDBManager> manager;
        if (get_class_object_(CLSID_DBManager, IID_IClassFactory, factory.out_void()) != S_OK ||
            factory->CreateInstance(nullptr, IID_IDBManager, manager.out_void()) != S_OK)
            return {};
        manager->Init(Bstr::FromAnsi(store).get());
        manager->SetAccessType(access, nullptr);
        return manager;
    }

private:
    qv::platform::ScopedModule module_;
    QVDB_DllGetClassObject get_class_object_ = nullptr;
};

// The node of `path` ("" or "/" for the root).
HRESULT NodeOf(IDBManager* manager, const std::string& path, ComPtr<IDBNode>* node) {
    const bool root = path.empty() || path == "/";
    return manager->CreateNode(Bstr::FromAnsi(root ? "QVCDB:QVCommDB" : path).get(), node->out());
}

// The values (name, text) and the children (name, node) of an open node, in name order.
std::vector<std::pair<std::string, std::string>> ValuesOf(IDBNode* node) {
    std::vector<std::pair<std::string, std::string>> values;
    ComPtr<IDBEnumNode> e;
    if (node->EnumValues(e.out()) != S_OK) return values;
    for (ComPtr<IUnknown> item; e->NextIUnknown(item.out()) == S_OK; item.reset()) {
        ComPtr<IDBValue> value;
        if (item->QueryInterface(IID_IDBValue, value.out_void()) != S_OK) continue;
        Bstr name, text;
        value->GetName(name.out());
        value->GetString(text.out());  // an empty text reads as E_FAIL and stays empty
        values.emplace_back(name.ToAnsi(), text.ToAnsi());
    }
    return values;
}

std::vector<std::pair<std::string, ComPtr<IDBNode>>> ChildrenOf(IDBNode* node) {
    std::vector<std::pair<std::string, ComPtr<IDBNode>>> children;
    ComPtr<IDBEnumNode> e;
    if (node->EnumChildren(e.out()) != S_OK) return children;
    for (ComPtr<IUnknown> item; e->NextIUnknown(item.out()) == S_OK; item.reset()) {
        ComPtr<IDBNode> child;
        if (item->QueryInterface(IID_IDBNode, child.out_void()) != S_OK) continue;
        Bstr name;
        child->GetName(name.out());
        children.emplace_back(name.ToAnsi(), std::move(child));
    }
    return children;
}

// Whether a child is in the store: a deleted one stays in the tree, and its read open is refused.
bool Exists(IDBNode* child) {
    if (child->Open(QVDB_Access_READ) != S_OK) return false;
    child->Close();
    return true;
}

void PrintTree(IDBNode* node, const std::string& name, int level) {
    std::printf("%*s%s\n", level * 2, "", name.c_str());
    for (const auto& [value, text] : ValuesOf(node))
        std::printf("%*s%s = \"%s\"\n", level * 2 + 2, "", value.c_str(), text.c_str());
    for (const auto& [child_name, child] : ChildrenOf(node))
        if (Exists(child.get())) PrintTree(child.get(), child_name, level + 1);
}

// Copies the values and the children of `from` (open) into `to` (open for writing).
void CopyTree(IDBNode* from, IDBNode* to) {
    for (const auto& [name, text] : ValuesOf(from)) to->SetString(Bstr::FromAnsi(name).get(), Bstr::FromAnsi(text).get());
    for (const auto& [name, child] : ChildrenOf(from)) {
        if (!Exists(child.get())) continue;
        ComPtr<IDBNode> copy;
        if (to->CreateNode(Bstr::FromAnsi(name).get(), copy.out()) != S_OK) continue;
        copy->Open(QVDB_Access_WRITE);  // nested in the outer access: marks it written
        CopyTree(child.get(), copy.get());
        copy->Close();
    }
}

// Reads `path` of `store` inside one read access: `use` gets the open node.
int Read(const Database& db, const std::string& store, const std::string& path,
         const std::function<int(IDBNode*)>& use) {
    ComPtr<IDBManager> manager = db.Manager(store, QVDB_Access_READ);
    if (!manager) return Fail("no database manager could be made");
    ComPtr<IDBNode> node;
    if (HRESULT hr = NodeOf(manager.get(), path, &node); hr != S_OK) return Fail(path, hr);
    if (HRESULT hr = node->Open(QVDB_Access_READ); hr != S_OK) return Fail(path.empty() ? "the store" : path, hr);
    const int status = use(node.get());
    node->Close();
    return status;
}

// Changes `path` of `store` inside one write access; the save's result is the command's.
int Write(const Database& db, const std::string& store, const std::string& path,
          const std::function<HRESULT(IDBNode*)>& change) {
    ComPtr<IDBManager> manager = db.Manager(store, QVDB_Access_WRITE);
    if (!manager) return Fail("no database manager could be made");
    ComPtr<IDBNode> node;
    if (HRESULT hr = NodeOf(manager.get(), path, &node); hr != S_OK) return Fail(path, hr);
    if (HRESULT hr = node->Open(QVDB_Access_WRITE); hr != S_OK) return Fail(path.empty() ? "the store" : path, hr);
    const HRESULT changed = change(node.get());
    const HRESULT saved = node->Close();
    if (changed != S_OK) return Fail(path, changed);
    if (saved != S_OK) return Fail("the store was not saved", saved);
    return 0;
}

// Whether `text` is base64 as the database writes it: groups of four characters of the standard
// alphabet, "=" only at the end.
bool IsBase64(const std::string& text) {
    if (text.size() % 4 != 0) return false;
    const size_t pad = text.size() - std::min(text.find('='), text.size());
    if (pad > 2) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (i < text.size() - pad ? !letter : c != '=') return false;
    }
    return true;
}

// A decimal number of 32 bits, signed or not.
bool ParseDWord(const std::string& text, ULONG* out) {
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    if (negative && text.size() == 1) return false;
    unsigned long long value = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    if (negative && value > 0x80000000ull) return false;
    *out = static_cast<ULONG>(negative ? 0ull - value : value);
    return true;
}

// A snapshot of a subtree: every value's path and text.
std::map<std::string, std::string> Snapshot(IDBNode* node, const std::string& prefix) {
    std::map<std::string, std::string> all;
    all[prefix + "/"] = "";  // the node itself
    for (const auto& [name, text] : ValuesOf(node)) all[prefix + "/" + name] = text;
    for (const auto& [name, child] : ChildrenOf(node)) {
        if (!Exists(child.get())) continue;
        const auto below = Snapshot(child.get(), prefix.empty() ? name : prefix + "/" + name);
        all.insert(below.begin(), below.end());
    }
    return all;
}

std::atomic<bool> g_interrupted{false};

// Told by the database's thread; the main thread waits for it.
class ChangeSink final : public qv::platform::ComObject<ChangeSink, IDBChangeSink, IID_IDBChangeSink> {
public:
    HRESULT STDMETHODCALLTYPE Changed(BSTR) override {
        std::lock_guard guard(lock_);
        changed_ = true;
        cv_.notify_one();
        return S_OK;
    }
    // True when a change was told within `ms` (and takes it).
    bool WaitForChange(int ms) {
        std::unique_lock guard(lock_);
        cv_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return changed_; });
        return std::exchange(changed_, false);
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool changed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (int status; qv::cli::HelpOrVersion(kTool, argc, argv, &status)) return status;
    std::string store;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--store") {
            if (i + 1 >= argc) return Usage("--store needs a file");
            store = argv[++i];
        } else if (a == "--dword" || a == "--binary") {
            args.push_back(a);
            if (i + 1 >= argc) return Usage(a + " needs a value");
            args.push_back(argv[++i]);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return Usage("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return Usage("no command");
    const std::string command = args[0];
    const size_t n = args.size() - 1;  // the command's arguments
    auto arg = [&](size_t i) { return args[i + 1]; };
    auto count_is = [&](size_t least, size_t most) {
        return n >= least && n <= most;
    };
    static const std::map<std::string, std::pair<size_t, size_t>> kArity = {
        {"list", {0, 1}}, {"get", {2, 2}}, {"set", {3, 4}}, {"delete", {1, 2}}, {"export", {1, 2}},
        {"import", {1, 1}}, {"dump", {0, 0}}, {"watch", {0, 1}}};
    const auto arity = kArity.find(command);
    if (arity == kArity.end()) return Usage("unknown command " + command);
    if (!count_is(arity->second.first, arity->second.second)) return Usage("wrong number of arguments for " + command);

    Database db;
    if (!db.Load()) return 1;

    if (command == "list") {
        return Read(db, store, n ? arg(0) : "", [](IDBNode* node) {
            for (const auto& [name, child] : ChildrenOf(node))
                if (Exists(child.get())) std::printf("%s/\n", name.c_str());
            for (const auto& [name, text] : ValuesOf(node)) std::printf("%s = \"%s\"\n", name.c_str(), text.c_str());
            return 0;
        });
    }
    if (command == "get") {
        const std::string path = arg(0), name = arg(1);
        return Read(db, store, path, [&](IDBNode* node) {
            Bstr text;
            if (node->GetString(Bstr::FromAnsi(name).get(), text.out()) != S_OK)
                return Fail(path + ": there is no value " + name);
            std::printf("%s\n", text.ToAnsi().c_str());
            return 0;
        });
    }
    if (command == "set") {
        const std::string path = arg(0), name = arg(1);
        const Bstr bname = Bstr::FromAnsi(name);
        if (n == 4 || (arg(2) == "--dword" || arg(2) == "--binary")) {
            if (n != 4 || (arg(2) != "--dword" && arg(2) != "--binary"))
                return Usage("set PATH NAME takes VALUE, --dword N or --binary BASE64");
            const std::string kind = arg(2), text = arg(3);
            if (kind == "--dword") {
                ULONG number = 0;
                if (!ParseDWord(text, &number)) return Usage("--dword takes a decimal number of 32 bits");
                return Write(db, store, path, [&](IDBNode* node) { return node->SetDWord(bname.get(), number); });
            }
            if (!IsBase64(text)) return Usage("--binary takes base64 (groups of four characters, \"=\" at the end)");
            std::vector<unsigned char> bytes = qv::db::Base64Decode(text);
            return Write(db, store, path, [&](IDBNode* node) {
                return node->SetBlob(bname.get(), static_cast<ULONG>(bytes.size()), bytes.data());
            });
        }
        const Bstr value = Bstr::FromAnsi(arg(2));
        return Write(db, store, path, [&](IDBNode* node) { return node->SetString(bname.get(), value.get()); });
    }
    if (command == "delete") {
        const std::string path = arg(0);
        if (path.empty() || path == "/") return Usage("delete takes a node below the root");
        // The node (and the value) must be there: a write open would make the node.
        const std::string name = n == 2 ? arg(1) : "";
        if (int status = Read(db, store, path, [&](IDBNode* node) {
                IDBValue* value = nullptr;  // borrowed
                if (!name.empty() && node->GetValue(Bstr::FromAnsi(name).get(), &value) != S_OK)
                    return Fail(path + ": there is no value " + name);
                return 0;
            });
            status != 0)
            return status;
        if (!name.empty()) {
            const Bstr bname = Bstr::FromAnsi(name);
            return Write(db, store, path, [&](IDBNode* node) { return node->DeleteValue(bname.get()); });
        }
        ComPtr<IDBManager> manager = db.Manager(store, QVDB_Access_WRITE);
        ComPtr<IDBNode> node;
        if (!manager) return Fail("no database manager could be made");
        if (HRESULT hr = NodeOf(manager.get(), path, &node); hr != S_OK) return Fail(path, hr);
        if (HRESULT hr = node->Open(QVDB_Access_WRITE); hr != S_OK) return Fail(path, hr);
        // DeleteNode ends the access: the save is its result.
        if (HRESULT hr = node->DeleteNode(); hr != S_OK) return Fail("the store was not saved", hr);
        return 0;
    }
    if (command == "export") {
        const std::string path = n == 2 ? arg(0) : "", file = arg(n - 1);
        std::error_code error;
        std::filesystem::remove(qv::platform::NativePath(file), error);  // the file holds the subtree alone
        ComPtr<IDBManager> target = db.Manager(file, QVDB_Access_WRITE);
        if (!target) return Fail("no database manager could be made");
        return Read(db, store, path, [&](IDBNode* node) {
            ComPtr<IDBNode> copy;
            if (HRESULT hr = NodeOf(target.get(), path, &copy); hr != S_OK) return Fail(file, hr);
            if (HRESULT hr = copy->Open(QVDB_Access_WRITE); hr != S_OK) return Fail(file, hr);
            CopyTree(node, copy.get());
            if (HRESULT hr = copy->Close(); hr != S_OK) return Fail(file + " was not written", hr);
            return 0;
        });
    }
    if (command == "import") {
        const std::string file = arg(0);
        if (!qv::platform::FileExists(file)) return Fail(file + ": there is no such file");
        return Read(db, file, "", [&](IDBNode* from) {
            const int status = Write(db, store, "", [&](IDBNode* to) {
                CopyTree(from, to);
                return S_OK;
            });
            return status;
        });
    }
    if (command == "dump") {
        return Read(db, store, "", [](IDBNode* root) {
            PrintTree(root, "QVCDB:QVCommDB", 0);
            return 0;
        });
    }
    // watch: each saved change of the subtree, compared value by value with what was there.
    const std::string path = n ? arg(0) : "";
    std::signal(SIGINT, [](int) { g_interrupted = true; });
    std::signal(SIGTERM, [](int) { g_interrupted = true; });
    auto snapshot = [&](std::map<std::string, std::string>* out) {
        out->clear();
        ComPtr<IDBManager> manager = db.Manager(store, QVDB_Access_READ);
        ComPtr<IDBNode> node;
        if (!manager || NodeOf(manager.get(), path, &node) != S_OK) return;
        if (node->Open(QVDB_Access_READ) != S_OK) return;  // not (or no longer) in the store
        *out = Snapshot(node.get(), path);
        node->Close();
    };
    ComPtr<IDBManager> manager = db.Manager(store, QVDB_Access_READ);
    ComPtr<IDBNotify> notify;
    if (!manager || manager->QueryInterface(IID_IDBNotify, notify.out_void()) != S_OK)
        return Fail("the database offers no change notification");
    auto sink = ComPtr<ChangeSink>::Share(new ChangeSink);
    ULONG cookie = 0;
    std::map<std::string, std::string> before, after;
    if (HRESULT hr = notify->Watch(Bstr::FromAnsi(path).get(), sink.get(), &cookie); hr != S_OK)
        return Fail("the watch could not begin", hr);
    snapshot(&before);
    std::printf("watching %s (interrupt to end)\n", path.empty() ? "the whole store" : path.c_str());
    std::fflush(stdout);
    while (!g_interrupted) {
        if (!sink->WaitForChange(200)) continue;
        snapshot(&after);
        for (const auto& [key, text] : after) {
            const auto old = before.find(key);
            const bool node = key.back() == '/';
            if (old == before.end())
                std::printf(node ? "+ %s\n" : "+ %s = \"%s\"\n", key.c_str(), text.c_str());
            else if (old->second != text)
                std::printf("~ %s = \"%s\"\n", key.c_str(), text.c_str());
        }
        for (const auto& [key, text] : before)
            if (!after.count(key)) std::printf("- %s\n", key.c_str());
        std::fflush(stdout);
        before.swap(after);
    }
    notify->Unwatch(cookie);
    return 0;
}
