// What the Win32 windows of the two programs share: fonts, centring, UTF-8 message boxes, and
// long steps run off the window's thread while the window repaints and user input waits. Only
// the programs' Win32 window files include this header.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qv::platform::win32 {

// The message through which another thread runs a function on a window's thread: the window
// procedure hands it to HandleRunMessage.
inline constexpr UINT kRunMessage = WM_APP + 0x51;

// A form's controls are a table of entries with a `name`; the windows of the controls are kept
// in the table's order, and each control's identifier is kFirstControlId plus its place.
inline constexpr int kFirstControlId = 100;

// The place of the named control in the table, or N when there is none.
template <class Entry, size_t N>
size_t PlaceOf(const Entry (&table)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (name == table[i].name) return i;
    return N;
}

template <class Entry, size_t N>
int ControlIdOf(const Entry (&table)[N], std::string_view name) {
    return kFirstControlId + static_cast<int>(PlaceOf(table, name));
}

// The window of the named control (null when there is none).
template <class Entry, size_t N>
HWND ControlOf(const Entry (&table)[N], const HWND (&windows)[N], std::string_view name) {
    const size_t i = PlaceOf(table, name);
    return i < N ? windows[i] : nullptr;
}

// Registers the class of a program's main window: button-face background, arrow cursor, the
// program's icon resource "MAINICON" when it has one. A second registration is harmless.
void RegisterMainWindowClass(const wchar_t* name, WNDPROC procedure);

// The window procedure of a window owned by an object of class T, which is handed to
// CreateWindowExW as the creation parameter: once the object's window() is set, every message
// goes to its Handle(message, wparam, lparam), and no exception leaves the procedure.
template <class T>
LRESULT CALLBACK ProcedureOf(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->window()) return DefWindowProcW(window, message, wparam, lparam);
    try {
        return self->Handle(message, wparam, lparam);
    } catch (...) {
        return 0;  // the presenters show their errors themselves
    }
}

// A font of the given character height in pixels (not the cell height), or in points.
HFONT FontOfPixels(const wchar_t* face, int pixels, bool bold = false);
HFONT FontOfPoints(const wchar_t* face, int points, bool bold = false);

// Sizes a label to its text in the given font.
void FitToText(HWND label, HFONT font);

// Moves the window to the middle of the screen's work area.
void CentreOnScreen(HWND window);

// The window's text as UTF-8, and back.
std::string TextOf(HWND window);
void SetText(HWND window, const std::string& utf8);

// A modal message box with an OK button.
void ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT icon = 0);

// Runs `work` on a thread of its own and returns when it has ended. Meanwhile this thread keeps
// dispatching every message except keyboard and mouse input on the client area, which waits in
// the queue until the step is over; functions sent with RunOnWindowThread run here. An
// exception of `work` comes out of RunLong.
void RunLong(const std::function<void()>& work);

// Runs `f` on the thread of `window` and waits for it; on that thread it runs at once.
void RunOnWindowThread(HWND window, const std::function<void()>& f);

// Handles kRunMessage in a window procedure; true when `message` was one.
bool HandleRunMessage(UINT message, LPARAM lparam);

// Lets every pending message of this thread through.
void ProcessPendingMessages();

// The message loop of a program's window: tab and arrow keys move between its controls.
int RunMessageLoop(HWND window);

}  // namespace qv::platform::win32
