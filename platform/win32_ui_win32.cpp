/*
 * Implements the Win32 window helpers of win32_ui.h. Fonts are made through MakeFont, and window
 * texts pass through the Wide and Utf8 conversions. RunLong runs work on a worker thread while the
 * calling thread keeps dispatching every message except keyboard and mouse input.
 * RunOnWindowThread sends kRunMessage with a RunRequest on its own stack, and the window procedure
 * must hand that message to HandleRunMessage, which runs the function and stores any exception for
 * the sender to rethrow. ApplicationWindow forwards task-bar minimise, restore, activate and close
 * to its main form, and RunMessageLoop routes each message through TranslateFormMessage for
 * dialog-style keyboard handling.
 */
#include "platform/win32_ui.h"

#include <exception>
#include <thread>
#include <utility>

#include "platform/owned_win32.h"
#include "platform/wide_text.h"

namespace qv::platform::win32 {

namespace {

// The request lives on the sender's stack and stays valid because SendMessageW does not return
// until the window thread has handled it.
struct RunRequest {
    const std::function<void()>* f;
    std::exception_ptr error;
};

// In the Turkish character set, as the forms were made: "ğ" and "ı" render whatever the
// system's code page.
HFONT MakeFont(const wchar_t* face, int height, bool bold) {
    // A negative height asks GDI for the character height rather than the cell height, which is
    // why both public makers pass the height negated.
    return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, TURKISH_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Takes the next message that is not user input, if any.
bool PeekNonInput(MSG* msg) {
    // The three ranges cover every message value except WM_KEYFIRST..WM_KEYLAST and
    // WM_MOUSEFIRST..WM_MOUSELAST, so keyboard and client-area mouse messages stay queued.
    // Non-client mouse messages lie outside those ranges and still go through.
    static const UINT kRanges[][2] = {
        {0, WM_KEYFIRST - 1}, {WM_KEYLAST + 1, WM_MOUSEFIRST - 1}, {WM_MOUSELAST + 1, 0xFFFFFFFF}};
    for (const auto& range : kRanges)
        if (PeekMessageW(msg, nullptr, range[0], range[1], PM_REMOVE)) return true;
    return false;
}

}  // namespace

void RegisterMainWindowClass(const wchar_t* name, WNDPROC procedure) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // LoadIconW returns null when the module has no "MAINICON" resource, and the class is then
    // registered without an icon. The result of RegisterClassExW is not checked, so a second call
    // has no effect.
    wc.hIcon = LoadIconW(instance, L"MAINICON");
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

HFONT FontOfPixels(const wchar_t* face, int pixels, bool bold) { return MakeFont(face, -pixels, bold); }

HFONT FontOfPoints(const wchar_t* face, int points, bool bold) {
    HDC screen = GetDC(nullptr);
    // Example: 9 points on a 96-dpi screen gives MulDiv(9, 96, 72) = 12, so the font height is
    // -12.
    const int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return MakeFont(face, height, bold);
}

void FitToText(HWND label, HFONT font) {
    HDC dc = GetDC(label);
    // The font must be selected into the label's DC before measuring, and the old object restored
    // before ReleaseDC.
    HGDIOBJ old = SelectObject(dc, font);
    const int n = GetWindowTextLengthW(label);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    // GetWindowTextW returns the number of characters copied, without the terminator, so the
    // buffer is cut to the text.
    text.resize(static_cast<size_t>(GetWindowTextW(label, text.data(), n + 1)));
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CentreOnScreen(HWND window) {
    RECT work{}, r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Example: in a 1920x1040 work area at the origin, a 400x300 window moves to ((1920-400)/2,
    // (1040-300)/2) = (760, 370).
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - w) / 2, work.top + (work.bottom - work.top - h) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string TextOf(HWND window) {
    const int n = GetWindowTextLengthW(window);
    // n + 1 leaves room for the terminator; if the text shrank between the two calls, the resize
    // to got trims the rest.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), n + 1);
    text.resize(static_cast<size_t>(got));
    return Utf8(text);
}

void SetText(HWND window, const std::string& utf8) { SetWindowTextW(window, Wide(utf8).c_str()); }

void ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT icon) {
    MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | icon);
}

void RunLong(const std::function<void()>& work) {
    // Manual-reset and initially clear, so once the worker sets it, every later wait returns at
    // once.
    const OwnedKernelHandle done_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE done = done_event.get();
    std::exception_ptr error;
    // The lambda captures work, done and error by reference, which holds because the worker is
    // joined before RunLong leaves.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        SetEvent(done);
    });
    bool quit = false;
    WPARAM quit_code = 0;
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT);
        MSG msg;
        while (PeekNonInput(&msg)) {
            // WM_QUIT is held back until the worker has ended, then posted again, so the outer
            // message loop still ends with the same code.
            if (msg.message == WM_QUIT) {
                quit = true;
                quit_code = msg.wParam;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The loop breaks only after the messages that came with the completion have been drained.
        if (r == WAIT_OBJECT_0) break;
    }
    worker.join();
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    // The worker's exception is rethrown on the calling thread, after the join.
    if (error) std::rethrow_exception(error);
}

void RunOnWindowThread(HWND window, const std::function<void()>& f) {
    // On the window's own thread, f runs directly without a message.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) return f();
    RunRequest request{&f, nullptr};
    // The window procedure must pass kRunMessage to HandleRunMessage; the exception that handler
    // stored is rethrown here.
    SendMessageW(window, kRunMessage, 0, reinterpret_cast<LPARAM>(&request));
    if (request.error) std::rethrow_exception(request.error);
}

bool HandleRunMessage(UINT message, LPARAM lparam) {
    if (message != kRunMessage) return false;
    // lparam must be the RunRequest that RunOnWindowThread sent.
    auto* request = reinterpret_cast<RunRequest*>(lparam);
    try {
        (*request->f)();
    } catch (...) {
        request->error = std::current_exception();  // handed back to the sending thread
    }
    return true;
}

void ProcessPendingMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is posted again so the enclosing message loop still sees it, and the messages
        // behind it stay queued.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

ApplicationWindow::ApplicationWindow(const std::string& title) {
    static const wchar_t kClass[] = L"QVApplicationWindow";
    RegisterMainWindowClass(kClass, &ProcedureOf<ApplicationWindow>);
    // Visible, for its task-bar button, and of no size, so it never shows on the screen.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // this goes in as the creation parameter so that ProcedureOf can store it at WM_NCCREATE.
    // Until window_ is assigned after the call returns, messages go to DefWindowProcW. The window
    // has zero size and is placed at the centre of the work area.
    window_ = CreateWindowExW(0, kClass, Wide(title).c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE,
                              (work.left + work.right) / 2, (work.top + work.bottom) / 2, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
}

ApplicationWindow::~ApplicationWindow() {
    // window_ is cleared before DestroyWindow, so the WM_DESTROY of this call goes to
    // DefWindowProcW through ProcedureOf.
    if (window_) DestroyWindow(std::exchange(window_, nullptr));
}

LRESULT ApplicationWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wparam, so they are masked off before comparing
            // with SC_ values.
            switch (wparam & 0xFFF0) {
                case SC_MINIMIZE:
                    // The form is hidden, and the break lets DefWindowProcW minimise this window
                    // itself.
                    if (form_) ShowWindow(form_, SW_HIDE);
                    break;
                case SC_RESTORE: {
                    // The default restore runs first, so this window has left its minimised state
                    // before the form is shown and brought forward.
                    const LRESULT r = DefWindowProcW(window_, message, wparam, lparam);
                    if (form_) {
                        ShowWindow(form_, SW_SHOW);
                        SetForegroundWindow(form_);
                    }
                    return r;
                }
                case SC_CLOSE:
                    // Only the form is asked to close; this window is destroyed by the destructor.
                    if (form_) PostMessageW(form_, WM_CLOSE, 0, 0);
                    return 0;
            }
            break;
        case WM_ACTIVATE:
            // The task bar button activates the application: the form takes the activation.
            if (LOWORD(wparam) != WA_INACTIVE && form_ && IsWindowVisible(form_) && !IsIconic(window_)) {
                SetActiveWindow(form_);
                return 0;
            }
            break;
        case WM_CLOSE:
            if (form_) PostMessageW(form_, WM_CLOSE, 0, 0);
            return 0;
        case WM_DESTROY:
            // Cleared so that a later destructor does not destroy the window a second time.
            window_ = nullptr;
            return 0;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

bool MinimiseApplication(HWND form, UINT message, WPARAM wparam) {
    if (message != WM_SYSCOMMAND || (wparam & 0xFFF0) != SC_MINIMIZE) return false;
    // A form with no owner gets false and keeps its own default minimise.
    HWND application = GetWindow(form, GW_OWNER);
    if (!application) return false;
    SendMessageW(application, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return true;
}

namespace {
bool IsMultiLineEdit(HWND control) {
    wchar_t name[16] = {};
    // A buffer of 16 is enough for "Edit"; longer class names are cut and fail the
    // case-insensitive comparison.
    if (!control || !GetClassNameW(control, name, 16) || lstrcmpiW(name, L"Edit") != 0) return false;
    return (GetWindowLongW(control, GWL_STYLE) & ES_MULTILINE) != 0;
}
}  // namespace

bool TranslateFormMessage(HWND window, MSG* msg) {
    // Esc in a multi-line edit is swallowed before IsDialogMessageW can act on it.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && IsMultiLineEdit(msg->hwnd)) return true;
    return IsDialogMessageW(window, msg) != FALSE;
}

bool HandleNextControl(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_NEXTDLGCTL) return false;
    // A nonzero LOWORD(lparam) means wparam holds the control to focus. Otherwise a nonzero wparam
    // means the previous control in the tab order, and zero means the next one.
    HWND next = LOWORD(lparam) ? reinterpret_cast<HWND>(wparam)
                               : GetNextDlgTabItem(window, GetFocus(), wparam != 0 ? TRUE : FALSE);
    if (next) SetFocus(next);
    return true;
}

int RunMessageLoop(HWND window) {
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (TranslateFormMessage(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // After WM_QUIT, wParam holds the exit code given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

}  // namespace qv::platform::win32
