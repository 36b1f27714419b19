// Driving a Win32 window from inside its own process, as a user would: clicks posted to its
// controls, texts read back, and the modal boxes it opens found and answered by a thread of
// their own (a box runs its own message loop on the window's thread, which then waits in it).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/owned_win32.h"
#include "platform/wide_text.h"

namespace qv::test::win32 {

// Dispatches this thread's messages for `ms` milliseconds.
inline void Pump(int ms) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const LONG left = static_cast<LONG>(end - GetTickCount());
        if (left <= 0) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

// Dispatches messages until `done` holds or `timeout_ms` passes; whether it held.
inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(timeout_ms);
    while (!done()) {
        if (static_cast<LONG>(end - GetTickCount()) <= 0) return false;
        Pump(10);
    }
    return true;
}

// A click on a button, posted as the system posts one, and the handler run to its end.
inline void Click(HWND button, int settle_ms = 50) {
    PostMessageW(button, BM_CLICK, 0, 0);
    Pump(settle_ms);
}

inline std::string Text(HWND window) {
    const int n = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), n + 1)));
    return platform::Utf8(text);
}

inline std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 63);
    return platform::Utf8(name);
}

// The lines of a multi-line edit.
inline std::vector<std::string> Lines(HWND edit) {
    std::vector<std::string> lines;
    const std::string text = Text(edit);
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return lines;
}

// What a modal box showed.
struct Box {
    std::string caption;
    std::string text;  // the message of a message box
    bool icon = false;
    bool file_dialog = false;
};

// Watches the boxes that a thread's windows open and answers each one: a message box with OK, a
// file dialog with the file name that `file_answer` gives (an empty name cancels it).
class BoxAnswerer {
public:
    explicit BoxAnswerer(DWORD thread = GetCurrentThreadId()) : thread_(thread) {
        watcher_ = std::thread([this] {
            while (!stop_) {
                std::erase_if(answered_, [](const auto& a) { return !IsWindow(a.first); });
                // A box still up two seconds after its answer (a file dialog that refused the
                // name it was given) is cancelled, so that no test waits for ever.
                for (const auto& [box, when] : answered_)
                    if (GetTickCount() - when > 2000 && IsWindowVisible(box)) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                EnumThreadWindows(thread_, &BoxAnswerer::Found, reinterpret_cast<LPARAM>(this));
                Sleep(20);
            }
        });
    }
    ~BoxAnswerer() {
        stop_ = true;
        watcher_.join();
    }

    // The name typed into the next file dialogs, in order; none left: cancel.
    void AnswerFiles(std::vector<std::string> names) {
        std::lock_guard lock(mutex_);
        files_ = std::move(names);
    }
    std::vector<Box> boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return boxes_.size();
    }

private:
    static BOOL CALLBACK Found(HWND window, LPARAM self) {
        reinterpret_cast<BoxAnswerer*>(self)->Answer(window);
        return TRUE;
    }
    static BOOL CALLBACK Child(HWND child, LPARAM box_ptr) {
        auto* box = reinterpret_cast<Box*>(box_ptr);
        if (ClassOf(child) == "Static" || ClassOf(child) == "STATIC") {
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) box->icon = true;
            if (GetDlgCtrlID(child) == 0xFFFF) box->text = Text(child);
        }
        return TRUE;
    }
    void Answer(HWND window) {
        if (!IsWindowVisible(window) || ClassOf(window) != "#32770") return;
        for (const auto& seen : answered_)
            if (seen.first == window) return;
        Box box;
        box.caption = Text(window);
        EnumChildWindows(window, &BoxAnswerer::Child, reinterpret_cast<LPARAM>(&box));
        // The file name box of the standard file dialogs (cmb13, or edt1 in the old style).
        HWND name = GetDlgItem(window, 0x47c);
        if (!name) name = GetDlgItem(window, 0x480);
        box.file_dialog = name != nullptr;
        std::string file;
        {
            std::lock_guard lock(mutex_);
            boxes_.push_back(box);
            if (box.file_dialog && !files_.empty()) {
                file = files_.front();
                files_.erase(files_.begin());
            }
        }
        answered_.push_back({window, GetTickCount()});
        if (box.file_dialog && !file.empty()) {
            SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(platform::Wide(file).c_str()));
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        } else {
            PostMessageW(window, WM_COMMAND, box.file_dialog ? IDCANCEL : IDOK, 0);
        }
    }

    DWORD thread_;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
    std::mutex mutex_;
    std::vector<Box> boxes_;
    std::vector<std::string> files_;
    std::vector<std::pair<HWND, DWORD>> answered_;  // and when
};

// The face name and character height of a window's font.
inline std::pair<std::string, int> FontOf(HWND window) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (!font || !GetObjectW(font, sizeof lf, &lf)) return {"", 0};
    return {platform::Utf8(lf.lfFaceName), lf.lfHeight};
}

// The controls of `parent` whose text is wider than the room the control gives it, as
// "name: text (N px needed, M px there)". The room is the client width less what the control
// takes beside its text: frames and margins of buttons and edits, the box of a check box, and for
// an owner-drawn button what `owner_drawn_extra` says (its picture and margins). Multi-line edits,
// lists, trees and progress bars scroll or have no text of their own and are not measured.
struct ClippedWalk {
    int owner_drawn_extra;
    std::vector<std::string> clipped;
};

inline BOOL CALLBACK MeasureClipped(HWND control, LPARAM lparam) {
    auto& w = *reinterpret_cast<ClippedWalk*>(lparam);
    const std::string kind = ClassOf(control);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    int extra;
    if (kind == "Button") {
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) return TRUE;
        const bool box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                         type == BS_AUTORADIOBUTTON;
        extra = type == BS_OWNERDRAW ? w.owner_drawn_extra : box ? 16 : 6;
    } else if (kind == "Static") {
        extra = 0;
    } else if (kind == "Edit") {
        if (style & ES_MULTILINE) return TRUE;
        extra = 4;
    } else {
        return TRUE;
    }
    const std::wstring text = platform::Wide(Text(control));
    if (text.empty() || !IsWindowVisible(control)) return TRUE;
    HDC dc = GetDC(control);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT client{};
    GetClientRect(control, &client);
    const int room = client.right - extra;
    if (size.cx > room)
        w.clipped.push_back(Text(control) + " (" + std::to_string(size.cx) + " px needed in " + platform::Utf8(face) +
                            ", " + std::to_string(room) + " px there)");
    return TRUE;
}

inline std::vector<std::string> ClippedTexts(HWND parent, int owner_drawn_extra) {
    ClippedWalk walk{owner_drawn_extra, {}};
    EnumChildWindows(parent, &MeasureClipped, reinterpret_cast<LPARAM>(&walk));
    return walk.clipped;
}

// Saves a picture of the window as it is on the screen (a 24-bit BMP file).
inline bool SaveScreenshot(HWND window, const std::string& file) {
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const BOOL copied = BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3);
    std::vector<unsigned char> pixels(row * static_cast<DWORD>(h));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) return false;
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    const platform::OwnedFileHandle file_handle(
        CreateFileW(platform::Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file_handle) return false;
    const HANDLE out = file_handle.get();
    DWORD n = 0;
    return ::WriteFile(out, &header, sizeof header, &n, nullptr) && ::WriteFile(out, &info, sizeof info, &n, nullptr) &&
           ::WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &n, nullptr);
}

}  // namespace qv::test::win32
