// A program built against the installed kit alone (find_package(QVComm) or pkg-config): it
// registers the plug-in named on its command line, creates one of its objects through the
// plug-in manager, and lets everything go again in the documented order.
#include <qvcomm/qvcomm.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (!RegisterPluginLibrary(argv[1])) return 3;
    // Results are tested against S_OK: a plug-in may hand back a raw (positive) Win32 code.
    if (InitializePluginManager(TRUE, nullptr) != S_OK) return 4;
    IPluginManager* manager = nullptr;
    if (GetPluginManager(&manager) != S_OK || !manager) return 5;
    IUnknown* greeter = nullptr;
    const HRESULT hr = manager->CreateObject("qv.example", "Greeter", IID_IUnknown, reinterpret_cast<void**>(&greeter));
    if (hr != S_OK || !greeter) return 6;
    // Objects go before the last UninitializePluginManager, which unloads their plug-in.
    greeter->Release();
    manager->Release();
    UninitializePluginManager();
    std::printf("consumer: ok\n");
    return 0;
}
