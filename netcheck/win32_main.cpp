// netcheck.exe: the network and database check tool's window on the system's own backends.
#include <windows.h>

#include "netcheck/backends.h"
#include "netcheck/win32_window.h"
#include "platform/win32_ui.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    try {
        qv::net::Win32Form form(qv::net::MakeSystemBackends());
        if (!form.Create(show)) return 1;
        return qv::platform::win32::RunMessageLoop(form.window());
    } catch (const std::exception& e) {
        // The application's standard display of an error that escapes the start.
        qv::platform::win32::ShowMessageBox(nullptr, e.what(), qv::net::kNetcheckTitle, MB_ICONERROR);
        return 1;
    }
}
