// termbackup.exe: the terminal backup tool's window. The window's thread is a single-threaded
// apartment, so that the terminal control installed on the workstation is created on it and
// called only from it; the window's message loop serves the apartment.
#include <windows.h>

#include "platform/com_client.h"
#include "platform/win32_ui.h"
#include "termbackup/control_choice.h"
#include "termbackup/form_layout.h"
#include "termbackup/win32_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    try {
        qv::platform::ComApartment apartment;
        qv::term::ChosenControl chosen = qv::term::ChooseControl(qv::term::ControlKind::kAuto);
        qv::term::Win32Form form(std::move(chosen.control), chosen.status);
        if (!form.Create(show)) return 1;
        return qv::platform::win32::RunMessageLoop(form.window());
    } catch (const std::exception& e) {
        qv::platform::win32::ShowMessageBox(nullptr, e.what(), qv::term::form::kApplicationTitle, MB_ICONERROR);
        return 1;
    }
}
