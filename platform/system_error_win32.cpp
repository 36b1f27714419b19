/*
 * Gets the system's message text for a Win32 code through FormatMessageW, as UTF-8 with its
 * trailing line end removed.
 */
#include <windows.h>

#include "platform/system_error.h"
#include "platform/wide_text.h"

namespace qv::platform {

std::string SystemErrorText(uint32_t code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n && text) {
        message = Utf8(std::wstring_view(text, n));
        LocalFree(text);
    }
    // Trailing CR, LF and spaces are removed. A message that ends up empty falls back to "error
    // N".
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace qv::platform
