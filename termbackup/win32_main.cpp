// termbackup.exe: the terminal backup tool's window.
#include <windows.h>

#include "platform/win32_ui.h"
#include "termbackup/form_layout.h"
#include "termbackup/terminal_client.h"
#include "termbackup/win32_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    try {
        qv::term::Win32Form form(std::make_unique<qv::term::TerminalControl>());
        if (!form.Create(show)) return 1;
        return qv::platform::win32::RunMessageLoop(form.window());
    } catch (const std::exception& e) {
        qv::platform::win32::ShowMessageBox(nullptr, e.what(), qv::term::form::kApplicationTitle, MB_ICONERROR);
        return 1;
    }
}
