// netcheck.exe: the network and database check tool's window on the system's own backends.
#include <windows.h>

#include "netcheck/local_system.h"
#include "netcheck/probe.h"
#include "netcheck/win32_network.h"
#include "netcheck/win32_window.h"
#include "platform/win32_ui.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    try {
        qv::net::NetcheckBackends backends;
        backends.network = std::make_unique<qv::net::WNetNetwork>();
        backends.system = std::make_unique<qv::net::LocalSystem>(
            [](const std::string& name) { return qv::net::ProbeInChildProcess(name); });
        qv::net::Win32Form form(std::move(backends));
        if (!form.Create(show)) return 1;
        return qv::platform::win32::RunMessageLoop(form.window());
    } catch (const std::exception& e) {
        // The application's standard display of an error that escapes the start.
        qv::platform::win32::ShowMessageBox(nullptr, e.what(), qv::net::kNetcheckTitle, MB_ICONERROR);
        return 1;
    }
}
