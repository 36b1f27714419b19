// The road of one request through the two libraries, on a store in a fresh temporary location:
// the example plug-in is registered, a module asks for objects by type and name and by class
// identifier and uses them, then the libraries' trace lines and the resulting store file are
// shown. The temporary location is removed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "demo_directory.h"
#include "example_objects.h"
#include "platform/com_ptr.h"
#include "platform/process.h"
#include "qvcomm/qvcomm.h"

using qv::platform::ComPtr;

namespace {

// Sets the variable in this process's environment, where the libraries loaded later read it. On
// Windows _putenv takes "name=value"; elsewhere setenv overwrites any existing value.
void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv((std::string(name) + "=" + value).c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Reads the bytes without newline translation. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The result codes the demonstration meets, in words.
std::string Result(HRESULT hr) {
    struct Known {
        HRESULT code;
        const char* text;
    };
    static constexpr Known kKnown[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_FAIL, "E_FAIL (failed)"},
        {E_NOINTERFACE, "E_NOINTERFACE (the object does not offer that interface)"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG (no plug-in registers that class)"},
    };
    // Codes in the table print as their names. Any other code prints as "0x" and eight hex digits,
    // which fits the 32-byte buffer.
    for (const Known& known : kKnown)
        if (known.code == hr) return known.text;
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Creates an object of the example type by name, steps it twice, then prints what it says. On any
// result but S_OK it prints the reason and returns without using the object.
void Use(IPluginManager* manager, const char* name) {
    ComPtr<IExampleObject> object;
    const HRESULT hr = manager->CreateObject(kExampleType, name, IID_IExampleObject, object.out_void());
    std::printf("  CreateObject(\"%s\", \"%s\"): %s\n", kExampleType, name,
                hr == S_OK ? "object created" : Result(hr).c_str());
    if (hr != S_OK) return;
    object->Step();
    object->Step();
    char text[128];
    object->Describe(text, sizeof text);
    std::printf("    it says: %s\n", text);
}

}  // namespace

int main() {
    std::printf(
        "QVComm system demonstration\n"
        "\n"
        "QVCommDB is a configuration database: a tree of named nodes with named text values that\n"
        "the processes of a machine share in one store file. QVComm is the plug-in library through\n"
        "which modules find, load and use plug-ins; it keeps its lists of plug-ins and classes in\n"
        "QVCommDB. (The system's two programs, netcheck and termbackup, the network and database\n"
        "check tool and the time-attendance terminal backup tool, come with the full build.)\n"
        "\n"
        "Here an installer registers the example plug-in library, then a module asks the plug-in\n"
        "manager for objects by type and name and by class identifier, and uses them.\n\n");

    // Made first, so its destructor removes the whole directory when main returns, after every
    // printout.
    const DemoDirectory demo("qvcomm-demo-");
    const std::filesystem::path& home = demo.path();
    // The store file is written under "Quorvex" inside the system directory, so that directory has
    // to exist.
    std::filesystem::create_directories(home / "Quorvex");
    // Both variables are set before the first library call, so the store and the trace go into the
    // temporary directory.
    SetVariable("QV_SYSTEM_DIR", home.string());
    const auto trace = home / "trace.txt";
    SetVariable("QV_TRACE_FILE", trace.string());
#if defined(_WIN32)
    const std::string plugin = qv::platform::ProgramDirectory() + "qvexample.dll";
#else
    const std::string plugin = qv::platform::ProgramDirectory() + "libqvexample.so";
#endif
    std::printf("The store lives in a temporary directory for this run: %s\n\n", home.string().c_str());

    // An installer registers the plug-in library once.
    std::printf("1. The installer registers %s\n", plugin.c_str());
    const bool registered = RegisterPluginLibrary(plugin.c_str());
    std::printf("  RegisterPluginLibrary: %s\n\n", registered ? "registered" : "refused");

    // A module of the maker asks for objects by type and name, and by class identifier.
    std::printf("2. A module asks the plug-in manager for objects\n");
    HRESULT hr = InitializePluginManager(FALSE, nullptr);
    std::printf("  InitializePluginManager (as a reader): %s\n", Result(hr).c_str());
    ComPtr<IPluginManager> manager;
    hr = GetPluginManager(manager.out());
    std::printf("  GetPluginManager: %s\n", Result(hr).c_str());
    // The status is 1 when registration was refused, when the manager cannot be had, or when the
    // clock cannot be created. The "Nobody" lookup is expected to fail and does not change it.
    int status = registered && hr == S_OK ? 0 : 1;
    if (hr == S_OK) {
        Use(manager.get(), "Greeter");
        Use(manager.get(), "Counter");
        ComPtr<IExampleObject> clock;
        hr = manager->CreateObjectByClsid(&CLSID_ExampleClock, IID_IExampleObject, clock.out_void());
        std::printf("  CreateObjectByClsid(the example clock's class): %s\n",
                    hr == S_OK ? "object created" : Result(hr).c_str());
        if (hr == S_OK) {
            char text[128];
            clock->Describe(text, sizeof text);
            std::printf("    it says: %s\n", text);
        } else {
            status = 1;
        }
        ComPtr<IExampleObject> missing;
        hr = manager->CreateObject(kExampleType, "Nobody", IID_IExampleObject, missing.out_void());
        std::printf("  CreateObject(\"%s\", \"Nobody\"), a name no plug-in registers: %s\n", kExampleType,
                    Result(hr).c_str());
    }
    manager.release();  // the manager is the library's; its Release never destroys it
    // Called only after this module has let go of the manager.
    UninitializePluginManager();

    // The trace is read after UninitializePluginManager, so any lines written during shutdown are
    // included.
    std::printf(
        "\n3. The libraries' trace lines (on Linux they are written only where QV_TRACE_FILE says;\n"
        "   on Windows a debugger shows them), each library loaded and freed on demand:\n%s",
        ReadAll(trace).c_str());
    std::printf("\n4. The store file the registration left, %s:\n%s",
                (home / "Quorvex" / "QVCommDB.xml").string().c_str(),
                ReadAll(home / "Quorvex" / "QVCommDB.xml").c_str());
    std::printf("\nThe temporary directory is removed. %sqvcommdb-demo shows the database alone.\n",
                qv::platform::ProgramDirectory().c_str());
    // The demonstration directory is removed after this return, when demo goes out of scope.
    return status;
}
