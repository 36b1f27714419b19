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

// The application's own window, as the forms' class library makes one: a top-level window with
// no area on the screen that carries the application's title on the task bar and owns the main
// form (an owned window has no task-bar button of its own). Minimising or restoring it from the
// task bar hides or shows the form, activating it activates the form, and closing it closes the
// form. The form sends its own minimise here (MinimiseApplication).
class ApplicationWindow {
public:
    explicit ApplicationWindow(const std::string& title);
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    HWND window() const { return window_; }
    // The form it stands for; created with this window as its owner.
    void SetMainForm(HWND form) { form_ = form; }
    LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

private:
    HWND window_ = nullptr;
    HWND form_ = nullptr;
};

// In a main form's procedure: its minimise (WM_SYSCOMMAND SC_MINIMIZE) minimises the application
// window that owns it instead. True when `message` was that.
bool MinimiseApplication(HWND form, UINT message, WPARAM wparam);

// The keyboard of a form without a Cancel button, for one message of the loop: tab and arrow
// keys move between the controls of `window` (IsDialogMessageW), and Esc in a multi-line edit
// does nothing (the edit would close the window). True when the message was handled here.
// The window's procedure passes WM_NEXTDLGCTL, which such an edit sends for Tab, to
// HandleNextControl.
bool TranslateFormMessage(HWND window, MSG* msg);

// Handles WM_NEXTDLGCTL in a window procedure (focus to the next or previous control of the tab
// order, or to the one named); true when `message` was one.
bool HandleNextControl(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The message loop of a program's window, through TranslateFormMessage.
int RunMessageLoop(HWND window);

}  // namespace qv::platform::win32
