#include "platform/win32_ui.h"

#include <exception>
#include <thread>

#include "platform/wide_text.h"

namespace qv::platform::win32 {

namespace {

struct RunRequest {
    const std::function<void()>* f;
    std::exception_ptr error;
};

HFONT MakeFont(const wchar_t* face, int height, bool bold) {
    return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Takes the next message that is not user input, if any.
bool PeekNonInput(MSG* msg) {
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
    wc.hIcon = LoadIconW(instance, L"MAINICON");
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

HFONT FontOfPixels(const wchar_t* face, int pixels, bool bold) { return MakeFont(face, -pixels, bold); }

HFONT FontOfPoints(const wchar_t* face, int points, bool bold) {
    HDC screen = GetDC(nullptr);
    const int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return MakeFont(face, height, bold);
}

void FitToText(HWND label, HFONT font) {
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, font);
    const int n = GetWindowTextLengthW(label);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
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
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - w) / 2, work.top + (work.bottom - work.top - h) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string TextOf(HWND window) {
    const int n = GetWindowTextLengthW(window);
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
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::exception_ptr error;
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
            if (msg.message == WM_QUIT) {
                quit = true;
                quit_code = msg.wParam;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (r == WAIT_OBJECT_0) break;
    }
    worker.join();
    CloseHandle(done);
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    if (error) std::rethrow_exception(error);
}

void RunOnWindowThread(HWND window, const std::function<void()>& f) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) return f();
    RunRequest request{&f, nullptr};
    SendMessageW(window, kRunMessage, 0, reinterpret_cast<LPARAM>(&request));
    if (request.error) std::rethrow_exception(request.error);
}

bool HandleRunMessage(UINT message, LPARAM lparam) {
    if (message != kRunMessage) return false;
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
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int RunMessageLoop(HWND window) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace qv::platform::win32
