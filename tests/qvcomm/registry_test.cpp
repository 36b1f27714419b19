// The plug-in registry on a store of its own, with real plug-in libraries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "platform/bstr.h"
#include "platform/com_ptr.h"
#include "plugin_paths.h"
#include "qvcomm/plugin_registry.h"
#include "qvcommdb/db_manager.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

using comm::PluginRegistry;
using platform::Bstr;
using platform::ComPtr;

constexpr GUID PluginId(int mode) {
    return {0x00C0FFEE, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mode)}};
}
const std::string kGoodNode = "pl_00C0FFEE-0000-4000-8000-000000000000";

class RegistryTest : public ::testing::Test {
protected:
    // Each fixture gets its own store file, named with a random number inside its own temporary
    // directory, and it captures three environment-named files. The plug-in log, the trace lines
    // and the debugger texts can then be read and cleared per test.
    RegistryTest() : log_("QV_PLUGIN_LOG"), trace_("QV_TRACE_FILE"), debug_("QV_DEBUG_FILE") {
        std::random_device rd;
        store_ = dir_.file("Reg" + std::to_string(rd()) + ".xml");
    }

    // Writing access is the default; tests that only rebuild a registry from what an earlier one
    // stored pass QVDB_Access_READ.
    ComPtr<db::DBManager> Database(ULONG access = QVDB_Access_WRITE) {
        auto m = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        m->Init(Bstr::FromAnsi(store_).get());
        m->SetAccessType(access, nullptr);
        return m;
    }
    // A registry built from the store, as the plug-in manager builds it.
    std::unique_ptr<PluginRegistry> Registry(db::DBManager* database) {
        // EXPECT rather than ASSERT, since this helper returns a value; a failed step still
        // returns whatever registry was made, possibly null.
        ComPtr<IDBNode> root;
        EXPECT_EQ(database->CreateNode(Bstr::FromAnsi("Plugins").get(), root.out()), S_OK);
        // The root is opened with the manager's own access type and closed again before the
        // registry is created from it.
        EXPECT_EQ(root->Open(database->access_type()), S_OK);
        root->Close();
        std::unique_ptr<PluginRegistry> registry;
        EXPECT_EQ(PluginRegistry::Create(root.get(), &registry), S_OK);
        return registry;
    }
    std::string StoreText() const { return ReadFile(store_); }

    TempDir dir_;
    std::string store_;
    CaptureFile log_, trace_, debug_;
};

TEST_F(RegistryTest, AWellBehavedPluginIsRegisteredCachedAndTerminatedAtTheEnd) {
    auto database = Database();
    auto registry = Registry(database.get());
    const std::string path = TestPlugin("good");
    ASSERT_EQ(registry->RegisterPlugin(path.c_str()), S_OK);
    // Registration drives the plug-in through Initialize, GetPluginId, GetPlugin and Register in
    // this order, and no Release or Terminate follows, because the loaded plug-in stays cached.
    EXPECT_EQ(log_.Read(), "0 Initialize\n0 GetPluginId\n0 GetPlugin\n0 Register\n");
    EXPECT_EQ(registry->cached_plugins(), 1u);
    // kGoodNode is "pl_" and the text form of PluginId(0), the id of the "good" test plug-in; the
    // path table maps that node to the library path.
    EXPECT_EQ(registry->path_table().at(kGoodNode), path);
    const std::string text = StoreText();
    // The stored layout puts the node under Plugins, with the path as the PATH attribute and one
    // CLASSES child per class, numbered from class0.
    EXPECT_NE(text.find("    <" + kGoodNode + " PATH=\"" + path + "\">\n      <CLASSES>\n"
                        "        <class0 name=\"Thing\" type=\"test.type\"/>\n"
                        "        <class1 name=\"Other\" type=\"test.type\"/>\n"),
              std::string::npos)
        << text;
    ComPtr<IUnknown> thing;
    // This is the first look-up after registration, and it finds the cached plug-in.
    EXPECT_EQ(registry->CreateObject("test.type", "Thing", IID_IUnknown, thing.out_void()), S_OK);
    EXPECT_NE(thing.get(), nullptr);
    EXPECT_NE(trace_.Read().find("[LOADED_LIBRARY] LoadLibrary() succeeded: " + path + " (0x"), std::string::npos);
    thing.reset();  // the plug-in's objects are the caller's to let go before the plug-in goes
    log_.Clear();
    registry.reset();
    // Destroying the registry releases the cached plug-in and then terminates it, after which the
    // library is freed (next trace check).
    EXPECT_EQ(log_.Read(), "0 Release\n0 Terminate\n");
    EXPECT_NE(trace_.Read().find("[LOADED_LIBRARY] FreeLibrary(): " + path + " (0x"), std::string::npos);
}

// Each failing plug-in kind must return a distinct result, log only the calls reached before it
// failed, and leave neither a cached plug-in nor a path entry.
TEST_F(RegistryTest, EachWayOfFailingToLoadGivesItsCodeAndCachesNothing) {
    struct Case {
        const char* kind;
        HRESULT result;
        const char* log;
        const char* trace;
    } cases[] = {
        {"no_terminate", 127, "", "[LOADED_LIBRARY] GetProcAddress() failed for: Terminate in %s (127)\n"},
        {"init_fails", static_cast<HRESULT>(0x80041001u), "2 Initialize\n", nullptr},
        {"id_fails", static_cast<HRESULT>(0x80041002u), "3 Initialize\n3 GetPluginId\n3 Terminate\n", nullptr},
        // It hands out an object as it fails: the object is released, then the plug-in terminated.
        {"getplugin_fails", static_cast<HRESULT>(0x80041003u),
         "4 Initialize\n4 GetPluginId\n4 GetPlugin\n4 Release\n4 Terminate\n", nullptr},
        {"missing_file", 126, "", "[LOADED_LIBRARY] LoadLibrary() failed: %s (126)\n"},
    };
    // One registry serves every case, so the emptiness checks also prove that no earlier failed
    // case left anything behind.
    auto database = Database();
    auto registry = Registry(database.get());
    for (const auto& c : cases) {
        log_.Clear();
        trace_.Clear();
        const std::string path = TestPlugin(c.kind);
        EXPECT_EQ(registry->RegisterPlugin(path.c_str()), c.result) << c.kind;
        EXPECT_EQ(log_.Read(), c.log) << c.kind;
        if (c.trace) {
            char expected[1024];
            // The trace template holds %s for the plug-in's path; for the two library failures the
            // number in parentheses equals the expected result.
            std::snprintf(expected, sizeof expected, c.trace, path.c_str());
            EXPECT_NE(trace_.Read().find(expected), std::string::npos) << c.kind << ": " << trace_.Read();
        }
        // A missing file is never loaded, so it alone writes no FreeLibrary line; every other kind
        // was loaded and must be freed again.
        if (std::string(c.kind) != "missing_file") {
            EXPECT_NE(trace_.Read().find("[LOADED_LIBRARY] FreeLibrary(): " + path), std::string::npos) << c.kind;
        }
        EXPECT_EQ(registry->cached_plugins(), 0u) << c.kind;
        EXPECT_TRUE(registry->path_table().empty()) << c.kind;
    }
}

TEST_F(RegistryTest, ExceptionsFromPluginCodeBecomeFailureCodes) {
#if defined(_WIN32)
    // Each module carries its own static run time there, and an exception cannot unwind from
    // one into another: a plug-in must catch its own.
    GTEST_SKIP() << "exceptions do not cross modules with static run times";
#endif
    auto database = Database();
    auto registry = Registry(database.get());
    ASSERT_EQ(registry->RegisterPlugin(TestPlugin("throws").c_str()), S_OK);
    ComPtr<IUnknown> thing;
    // Registration succeeds; only object creation reaches the throwing code, and its exception
    // arrives as E_FAIL instead of leaving the call.
    EXPECT_EQ(registry->CreateObject("test.type", "Thing", IID_IUnknown, thing.out_void()), E_FAIL);
}

TEST_F(RegistryTest, AnExceptionFromAPluginsReleaseEndsNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "exceptions do not cross modules with static run times";
#endif
    auto database = Database();
    {
        auto registry = Registry(database.get());
        ASSERT_EQ(registry->RegisterPlugin(TestPlugin("release_throws").c_str()), S_OK);
        log_.Clear();
    }  // the cached plug-in goes with the registry: its Release throws
    // Reaching this line at all shows the throw from Release did not escape the registry's
    // destructor, and Terminate still followed it.
    EXPECT_EQ(log_.Read(), "6 Release\n6 Terminate\n") << "the plug-in is still terminated";
}

TEST_F(RegistryTest, RegisteringTwiceKeepsTheCachedPluginAndWritesOnce) {
    auto database = Database();
    auto registry = Registry(database.get());
    const std::string path = TestPlugin("good");
    ASSERT_EQ(registry->RegisterPlugin(path.c_str()), S_OK);
    log_.Clear();
    ASSERT_EQ(registry->RegisterPlugin(path.c_str()), S_OK);
    // The second registration loads a fresh instance, and because one is already cached it
    // releases and terminates that instance right after GetPlugin. Register still runs on the
    // cached plug-in.
    EXPECT_EQ(log_.Read(), "0 Initialize\n0 GetPluginId\n0 GetPlugin\n0 Release\n0 Terminate\n0 Register\n");
    EXPECT_EQ(registry->cached_plugins(), 1u);
    const std::string text = StoreText();
    // A second store of the same two classes would have created a class2 node.
    EXPECT_EQ(text.find("class2"), std::string::npos) << "the classes were stored once";
}

TEST_F(RegistryTest, TheRegistryAnswersForItselfWhenNoPluginProvidesItsClass) {
    auto database = Database();
    auto registry = Registry(database.get());
    void* p = nullptr;
    // The registry's own class id yields the registry itself, with a reference added for the
    // caller; that reference is dropped at the next line.
    ASSERT_EQ(registry->CreateObjectByClsid(&CLSID_PluginRegistry, IID_IPluginRegistry, &p), S_OK);
    EXPECT_EQ(p, static_cast<IPluginRegistry*>(registry.get()));
    registry->Release();
    // A non-null value is planted first, so that the check after the call proves a refused
    // interface sets the out pointer to null.
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(registry->CreateObjectByClsid(&CLSID_PluginRegistry, IID_IPlugin, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // PluginId(9) is registered by no test here, so it names an unknown class.
    const GUID other = PluginId(9);
    EXPECT_EQ(registry->CreateObjectByClsid(&other, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(registry->CreateObject("no.type", "x", IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(RegistryTest, UnregisteringRemovesTheClassesAndTheNodeButKeepsThePluginLoaded) {
    auto database = Database();
    auto registry = Registry(database.get());
    const GUID unknown = PluginId(7);
    // An id that was never registered is refused with E_FAIL and not ignored.
    EXPECT_EQ(registry->UnregisterPlugin(&unknown), E_FAIL);
    ASSERT_EQ(registry->RegisterPlugin(TestPlugin("good").c_str()), S_OK);
    ComPtr<IUnknown> thing;
    // Looked up before (twice: the second finds the plug-in the first loaded): the look-up after
    // must not find it where it was.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(registry->CreateObject("test.type", "Thing", IID_IUnknown, thing.out_void()), S_OK);
        thing.reset();
    }
    log_.Clear();
    const GUID good = PluginId(0);
    ASSERT_EQ(registry->UnregisterPlugin(&good), S_OK);
    // Unregistering calls only the plug-in's Unregister, with no Release or Terminate, so the
    // cached instance survives; the next two lines check this.
    EXPECT_EQ(log_.Read(), "0 Unregister\n");
    EXPECT_EQ(registry->CreateObject("test.type", "Thing", IID_IUnknown, thing.out_void()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(registry->cached_plugins(), 1u);
    EXPECT_EQ(StoreText().find(kGoodNode), std::string::npos) << StoreText();
}

// A class found lately is found no more once it is unregistered, and again once it is
// registered again, on the thread that found it.
TEST_F(RegistryTest, AClassLookedUpLatelyFollowsItsRegistration) {
    auto database = Database();
    auto registry = Registry(database.get());
    ASSERT_EQ(registry->RegisterPlugin(TestPlugin("good").c_str()), S_OK);
    const GUID good = PluginId(0);
    GUID clsid = good;
    // The class id differs from the plug-in id only in Data1; it is mapped onto the plug-in by the
    // call below.
    clsid.Data1 = 0x5EED;
    auto create = [&] {
        ComPtr<IUnknown> thing;
        return registry->CreateObjectByClsid(&clsid, IID_IUnknown, thing.out_void());
    };
    ASSERT_EQ(registry->RegisterPluginClassByClsid(&clsid, &good), S_OK);
    // Two rounds, so that registering the class again after an unregistration is itself undone and
    // redone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(create(), S_OK);
        EXPECT_EQ(create(), S_OK);
        ASSERT_EQ(registry->UnregisterPluginClassByClsid(&clsid), S_OK);
        EXPECT_EQ(create(), REGDB_E_CLASSNOTREG);
        ASSERT_EQ(registry->RegisterPluginClassByClsid(&clsid, &good), S_OK);
    }
    // A registry built again (perhaps where the old one was) serves its own plug-in, never the
    // old registry's, which went with it.
    auto database_again = Database();
    registry.reset();
    registry = Registry(database_again.get());
    // The rebuilt registry knows the class id only from the store, and it loads its own copy of
    // the plug-in, as the count of one shows.
    EXPECT_EQ(create(), S_OK);
    EXPECT_EQ(create(), S_OK);
    EXPECT_EQ(registry->cached_plugins(), 1u);
}

// This callback records each name it is given and returns stop_after_with once stop_after names
// are seen; with the default of 1000 it never stops in these tests.
struct Names final : IClassEnumCallback {
    std::vector<std::string> seen;
    HRESULT stop_after_with = S_OK;
    size_t stop_after = 1000;
    HRESULT STDMETHODCALLTYPE OnClass(const char* name) override {
        seen.push_back(name);
        return seen.size() >= stop_after ? stop_after_with : S_OK;
    }
};

TEST_F(RegistryTest, ClassesAreEnumeratedInByteOrderUntilTheCallbackSaysStop) {
    auto database = Database();
    auto registry = Registry(database.get());
    const GUID id = PluginId(0);
    for (const char* name : {"b", "A", "a"}) ASSERT_EQ(registry->RegisterPluginClass("t", name, &id), S_OK);
    Names all;
    EXPECT_EQ(registry->EnumClasses("t", &all), S_OK);
    // Byte order puts uppercase before lowercase, so "A" comes before "a" and "b", the reverse of
    // the registration order.
    EXPECT_EQ(all.seen, (std::vector<std::string>{"A", "a", "b"}));
    Names stopping;
    stopping.stop_after = 2;
    stopping.stop_after_with = S_FALSE;
    // Enumeration ends after the second name and hands the callback's S_FALSE back as its own
    // result.
    EXPECT_EQ(registry->EnumClasses("t", &stopping), S_FALSE);
    EXPECT_EQ(stopping.seen.size(), 2u);
    Names none;
    EXPECT_EQ(registry->EnumClasses("unknown", &none), S_OK);
    EXPECT_TRUE(none.seen.empty());
    EXPECT_EQ(registry->EnumClasses("t", nullptr), E_INVALIDARG);
}

TEST_F(RegistryTest, NewClassNodesNumberOnFromTheHighestAndRefuseForeignNames) {
    auto database = Database();
    auto registry = Registry(database.get());
    const GUID id = PluginId(0);
    ASSERT_EQ(registry->RegisterPluginClass("t", "first", &id), S_OK);
    // A second registration of the same type and name finds the stored node and adds nothing.
    ASSERT_EQ(registry->RegisterPluginClass("t", "first", &id), S_OK);  // already stored: no second node
    {
        // A hole in the numbering: class0 and class5.
        ComPtr<IDBNode> five;
        database->CreateNode(Bstr::FromAnsi("Plugins/" + kGoodNode + "/CLASSES/class5").get(), five.out());
        ASSERT_EQ(five->Open(QVDB_Access_WRITE), S_OK);
        five->SetString(Bstr::FromAnsi("type").get(), Bstr::FromAnsi("t").get());
        five->SetString(Bstr::FromAnsi("name").get(), Bstr::FromAnsi("fifth").get());
        five->Close();
    }
    // Numbering goes on from the highest existing node: with class0 and class5 present the new
    // node is class6, and the hole at class1 is not filled.
    ASSERT_EQ(registry->RegisterPluginClass("t", "next", &id), S_OK);
    EXPECT_NE(StoreText().find("<class6 name=\"next\" type=\"t\"/>"), std::string::npos) << StoreText();
    EXPECT_EQ(StoreText().find("class1"), std::string::npos);
    {
        ComPtr<IDBNode> foreign;
        database->CreateNode(Bstr::FromAnsi("Plugins/" + kGoodNode + "/CLASSES/classX").get(), foreign.out());
        ASSERT_EQ(foreign->Open(QVDB_Access_WRITE), S_OK);
        foreign->SetString(Bstr::FromAnsi("type").get(), Bstr::FromAnsi("u").get());
        foreign->Close();
    }
    debug_.Clear();
    // A class node whose name has no number after "class" makes the next registration fail with a
    // debugger text, but the in-memory tables keep the mapping.
    EXPECT_EQ(registry->RegisterPluginClass("t", "after", &id), E_FAIL);
    EXPECT_EQ(debug_.Read(), "invalid class node name format");
    EXPECT_EQ(registry->class_table().at("t").at("after"), kGoodNode) << "the mapping stays in memory";
    // The failed registration left no access open: another manager gets the store at once.
    std::thread([&] {
        auto other = Database(QVDB_Access_READ);
        ComPtr<IDBNode> plugins;
        other->CreateNode(Bstr::FromAnsi("Plugins").get(), plugins.out());
        EXPECT_EQ(plugins->Open(QVDB_Access_READ), S_OK);
        plugins->Close();
    }).join();
}

// A class number at the top of the 32-bit range leaves no next number: refused, not wrapped.
TEST_F(RegistryTest, AClassNumberAtTheTopOfTheRangeIsRefused) {
    auto database = Database();
    auto registry = Registry(database.get());
    const GUID id = PluginId(0);
    ASSERT_EQ(registry->RegisterPluginClass("t", "first", &id), S_OK);
    {
        ComPtr<IDBNode> top;
        database->CreateNode(Bstr::FromAnsi("Plugins/" + kGoodNode + "/CLASSES/class2147483647").get(), top.out());
        ASSERT_EQ(top->Open(QVDB_Access_WRITE), S_OK);
        top->SetString(Bstr::FromAnsi("type").get(), Bstr::FromAnsi("u").get());
        top->Close();
    }
    debug_.Clear();
    EXPECT_EQ(registry->RegisterPluginClass("t", "after", &id), E_FAIL);
    EXPECT_EQ(debug_.Read(), "invalid class node name format");
    EXPECT_EQ(StoreText().find("class-"), std::string::npos) << "no wrapped number";
}

TEST_F(RegistryTest, ARegistryBuiltAgainFromTheStoreFindsTheSameClasses) {
    const std::string path = TestPlugin("good");
    std::map<std::string, std::map<std::string, std::string>> classes;
    {
        auto database = Database();
        auto registry = Registry(database.get());
        ASSERT_EQ(registry->RegisterPlugin(path.c_str()), S_OK);
        // A copy of the class table is taken while the registry is alive, to compare with the
        // rebuilt one.
        classes = registry->class_table();
    }
    auto database = Database(QVDB_Access_READ);
    auto rebuilt = Registry(database.get());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->class_table(), classes);
    EXPECT_EQ(rebuilt->path_table().at(kGoodNode), path);
    // Building from the store loads no plug-in; libraries load only when an object is first
    // created.
    EXPECT_EQ(rebuilt->cached_plugins(), 0u);
}

// Eight threads need the same plug-in at once: each may load it, the first to reach the cache
// wins, and the others' instances are terminated at once.
TEST_F(RegistryTest, EightThreadsCreatingAtOnceShareOneCachedPlugin) {
    {
        auto database = Database();
        auto registry = Registry(database.get());
        ASSERT_EQ(registry->RegisterPlugin(TestPlugin("good").c_str()), S_OK);
    }
    auto database = Database(QVDB_Access_READ);
    auto registry = Registry(database.get());
    log_.Clear();
    std::vector<std::thread> threads;
    std::vector<HRESULT> results(8, E_FAIL);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                ComPtr<IUnknown> thing;
                // Every thread keeps its latest result and stops at the first failure, so any
                // failure is the value left in results.
                results[t] = registry->CreateObject("test.type", i % 2 ? "Thing" : "Other", IID_IUnknown,
                                                    thing.out_void());
                if (results[t] != S_OK) return;
            }
        });
    for (auto& t : threads) t.join();
    for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(registry->cached_plugins(), 1u);
    const std::string log = log_.Read();
    // This counts how often a word occurs anywhere in the captured log.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_GE(count("Initialize"), 1u);
    // Every instance but the cached one is terminated during the run; the log is read before the
    // registry goes, so the cached instance's Terminate is not yet in it.
    EXPECT_EQ(count("Terminate"), count("Initialize") - 1) << log;
    registry.reset();
}

// Registration is a public entry point that any module of a process may use while another
// creates objects: look-ups of a class registered all along never miss, the tables stay whole
// (ThreadSanitizer and AddressSanitizer watch the runs in CI), and two registrations at once
// both reach the store.
#if !defined(_WIN32)
// A file name is bytes: a plug-in at a path that is no UTF-8 text is registered under that very
// path and loads from it later.
TEST_F(RegistryTest, APluginAtAPathThatIsNoUtf8TextLoads) {
    // The bytes after "pl" make the file name invalid as UTF-8; the library is a copy of the good
    // plug-in.
    const std::string path = dir_.path().string() + "/pl\xFCg-\xFF.so";
    std::filesystem::copy_file(TestPlugin("good"), path);
    {
        auto database = Database();
        auto registry = Registry(database.get());
        ASSERT_EQ(registry->RegisterPlugin(path.c_str()), S_OK);
        EXPECT_EQ(registry->path_table().at(kGoodNode), path);
    }
    auto database = Database(QVDB_Access_READ);
    auto registry = Registry(database.get());
    // The rebuilt registry reads the path back from the store byte for byte and loads the library
    // from it.
    EXPECT_EQ(registry->path_table().at(kGoodNode), path);
    ComPtr<IUnknown> thing;
    EXPECT_EQ(registry->CreateObject("test.type", "Thing", IID_IUnknown, thing.out_void()), S_OK);
}
#endif

// Two threads look up a class that stays registered throughout, while two others register,
// unregister and enumerate classes, until both registrars finish.
TEST_F(RegistryTest, RegistrationOnOtherThreadsBesideLookUpsLosesNothing) {
    auto database = Database();
    auto registry = Registry(database.get());
    ASSERT_EQ(registry->RegisterPlugin(TestPlugin("good").c_str()), S_OK);
    const GUID good = PluginId(0);
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0}, lookups{0};
    std::vector<std::thread> lookers;
    for (int t = 0; t < 2; ++t)
        lookers.emplace_back([&] {
            while (!stop) {
                ComPtr<IUnknown> thing;
                if (registry->CreateObject("test.type", "Thing", IID_IUnknown, thing.out_void()) != S_OK) ++misses;
                ++lookups;
            }
        });
    constexpr int kEach = 40;
    std::vector<std::thread> registrars;
    std::atomic<int> failed_registrations{0};
    for (int r = 0; r < 2; ++r)
        registrars.emplace_back([&, r] {
            for (int i = 0; i < kEach; ++i) {
                char name[32];
                // Names carry the registrar and the round, so all 2 × 40 = 80 names are distinct,
                // and the table must end up with exactly that many.
                std::snprintf(name, sizeof name, "n%d_%d", r, i);
                if (registry->RegisterPluginClass("other.type", name, &good) != S_OK) ++failed_registrations;
                GUID clsid = good;
                // r * 1000 + i keeps the class ids of the two registrars apart, ranging from 0 to
                // 39 and from 1000 to 1039.
                clsid.Data1 = static_cast<uint32_t>(r * 1000 + i);
                if (registry->RegisterPluginClassByClsid(&clsid, &good) != S_OK) ++failed_registrations;
                registry->UnregisterPluginClassByClsid(&clsid);
                struct Count final : IClassEnumCallback {
                    HRESULT STDMETHODCALLTYPE OnClass(const char*) override { return S_OK; }
                } count;
                registry->EnumClasses("other.type", &count);
            }
        });
    for (auto& t : registrars) t.join();
    // The lookers stop only after both registrars have joined, so every registration overlaps with
    // look-ups.
    stop = true;
    for (auto& t : lookers) t.join();
    EXPECT_EQ(misses, 0) << "of " << lookups << " look-ups of a class registered all along";
    EXPECT_EQ(failed_registrations, 0);
    EXPECT_EQ(registry->class_table().at("other.type").size(), 2u * kEach);
    // Both registrars' classes reached the store.
    registry.reset();
    // The registry is rebuilt from the same database, so the count read back comes from what the
    // store holds and not from memory.
    auto rebuilt = Registry(database.get());
    EXPECT_EQ(rebuilt->class_table().at("other.type").size(), 2u * kEach);
}

}  // namespace
}  // namespace qv::test
